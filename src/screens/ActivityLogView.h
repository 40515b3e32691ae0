#pragma once

#include <QStringList>
#include <QTextEdit>

// A project's activity log, newest line first, one line per row in a small
// fixed-width font: lines with "[ERR]" in red, the others grey. Read-only; the
// text can be selected and copied.
class ActivityLogView : public QTextEdit
{
    Q_OBJECT
public:
    explicit ActivityLogView(QWidget *parent = nullptr);

    // Redraws only when the lines differ from those shown.
    void setLines(const QStringList &lines);
    const QStringList &lines() const { return _lines; }
    // Whether line index is drawn in the error colour.
    bool isErrorLine(int index) const;

private:
    void _addOnTop(qsizetype added);
    void _rewrite();

    QStringList _lines;
};
