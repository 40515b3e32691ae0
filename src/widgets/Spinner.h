#pragma once

#include <QTimer>
#include <QWidget>

// A spinning progress circle in the accent colour. It turns only while shown.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(int diameter = 28, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _diameter;
    int _angle = 0;
    QTimer _timer;
};
