#include "screens/ActivityLogView.h"

#include "widgets/Theme.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// How many lines at the top of newLines are new since oldLines, when newLines
// continue oldLines the way a log grows (newest first, the oldest dropping off
// the end); -1 when they do not.
qsizetype linesAddedOnTop(const QStringList &oldLines, const QStringList &newLines)
{
    if (oldLines.isEmpty())
        return -1;
    const qsizetype added = newLines.indexOf(oldLines.first());
    if (added < 0)
        return -1;
    const qsizetype kept = std::min(oldLines.size(), newLines.size() - added);
    for (qsizetype i = 0; i < kept; ++i) {
        if (newLines[added + i] != oldLines[i])
            return -1;
    }
    return added;
}

QTextCharFormat formatOf(const QString &line)
{
    QTextCharFormat format;
    format.setForeground(line.contains(QLatin1String("[ERR]")) ? Theme::danger : Theme::textDim);
    return format;
}

QTextBlockFormat rowFormat()
{
    QTextBlockFormat row;
    row.setBottomMargin(3);
    return row;
}

// Writes line into the (empty) block at cursor, in its colour.
void writeLine(QTextCursor &cursor, const QString &line)
{
    const QTextCharFormat format = formatOf(line);
    cursor.setBlockFormat(rowFormat());
    cursor.setBlockCharFormat(format);
    cursor.insertText(line, format);
}

} // namespace

ActivityLogView::ActivityLogView(QWidget *parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("activityLog"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(Theme::monospace(11));
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Activity Log"));
    document()->setDocumentMargin(6);
    // The view is rewritten at every change: no undo history to keep.
    document()->setUndoRedoEnabled(false);
}

bool ActivityLogView::isErrorLine(int index) const
{
    const QTextBlock block = document()->findBlockByNumber(index);
    return block.isValid() && block.charFormat().foreground().color() == Theme::danger;
}

void ActivityLogView::setLines(const QStringList &lines)
{
    if (lines == _lines)
        return;
    const int scrolled = verticalScrollBar()->value();
    const bool selecting = textCursor().hasSelection();
    const qsizetype added = linesAddedOnTop(_lines, lines);
    _lines = lines;
    if (added >= 0)
        _addOnTop(added);
    else
        _rewrite();
    // What the user selected stays selected (the document moved it along with
    // its text); otherwise the cursor goes back to the top, so that the view
    // does not follow it to the bottom.
    if (!selecting || added < 0)
        setTextCursor(QTextCursor(document()));
    verticalScrollBar()->setValue(scrolled);
}

void ActivityLogView::_addOnTop(qsizetype added)
{
    // The usual change: a line or a few more on top, as many fewer at the end.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (qsizetype i = added - 1; i >= 0; --i) {
        cursor.movePosition(QTextCursor::Start);
        cursor.insertBlock();
        cursor.movePosition(QTextCursor::Start);
        writeLine(cursor, _lines[i]);
    }
    while (document()->blockCount() > _lines.size()) {
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
}

void ActivityLogView::_rewrite()
{
    document()->clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < _lines.size(); ++i) {
        if (i > 0)
            cursor.insertBlock();
        writeLine(cursor, _lines[i]);
    }
    cursor.endEditBlock();
}
