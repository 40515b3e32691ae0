#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>

class QLabel;

// Short notices ("Project name is required", ...) in a bar along the bottom of
// the window; each stays for a while (2 seconds) and a newer one replaces it.
// The bar takes its own room under the screen rather than covering its
// bottom row of buttons.
class NoticeBar : public QWidget
{
    Q_OBJECT
public:
    explicit NoticeBar(QWidget *parent = nullptr);

    void show(const QString &text);
    // The notice shown now ("" when none).
    QString text() const;
    // Tests shorten it.
    void setDuration(std::chrono::milliseconds duration);

private:
    QLabel *_label;
    QTimer _timer;
};
