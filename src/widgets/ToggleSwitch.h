#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track with a knob, green when on. Clicking or
// pressing Space flips it and emits toggled().
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
