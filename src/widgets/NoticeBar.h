#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>

class QLabel;

// Short notices ("Project name is required", ...) in a bar along the bottom of
// the window; each stays for a while (2 seconds) and a newer one replaces it.
// The bar floats over the bottom of its parent, which it follows in size:
// nothing moves when it comes or goes, and a click on it reaches the control
// under it, so a click aimed at a button while a notice shows still hits it.
class NoticeBar : public QWidget
{
    Q_OBJECT
public:
    // parent: the widget whose bottom edge the bar floats over.
    explicit NoticeBar(QWidget *parent);

    void show(const QString &text);
    // The notice shown now ("" when none).
    QString text() const;
    // Tests shorten it.
    void setDuration(std::chrono::milliseconds duration);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();

    QLabel *_label;
    QTimer _timer;
};
