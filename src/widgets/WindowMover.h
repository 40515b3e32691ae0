#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

class QWidget;

// Lets the user drag the frameless window by a part of one of its screens, as
// frameless desktop windows are dragged by their header. A left press that no
// control of the area took (labels, empty space) starts the move: the window
// manager moves the window where it can, otherwise the window follows the
// pointer until the button is released.
class WindowMover : public QObject
{
    Q_OBJECT
public:
    // grips: whether a press at this point of area (its own coordinates)
    // starts a drag. Null: anywhere in area.
    explicit WindowMover(QWidget *area, std::function<bool(QPoint)> grips = {});

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> _area;
    std::function<bool(QPoint)> _grips;
    bool _dragging = false;
    QPoint _pressedAt;   // global position of the press
    QPoint _windowStart; // where the window was then
};
