#include "widgets/WindowMover.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

WindowMover::WindowMover(QWidget *area, std::function<bool(QPoint)> grips)
    : QObject(area), _area(area), _grips(std::move(grips))
{
    area->installEventFilter(this);
}

bool WindowMover::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _area)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Presses that a button, field or card took never get here.
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() != Qt::LeftButton || (_grips && !_grips(press->position().toPoint())))
            break;
        QWidget *window = _area->window();
        // The window manager's own move, with its snapping, where it offers one.
        if (QWindow *handle = window->windowHandle(); handle && handle->startSystemMove())
            return true;
        _dragging = true;
        _pressedAt = press->globalPosition().toPoint();
        _windowStart = window->pos();
        return true;
    }
    case QEvent::MouseMove: {
        auto *move = static_cast<QMouseEvent *>(event);
        if (!_dragging || !(move->buttons() & Qt::LeftButton))
            break;
        _area->window()->move(_windowStart + move->globalPosition().toPoint() - _pressedAt);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!_dragging)
            break;
        _dragging = false;
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
