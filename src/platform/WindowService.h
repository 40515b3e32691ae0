#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>

// The application's one window, as the controller moves it around. Every
// call is done when it returns.
class WindowService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~WindowService() override;

    // Shows the window, bringing it back first when it was minimised.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void setSize(QSize size) = 0;
    // Top-left corner, in points from the top-left of the screen.
    virtual void setPosition(QPoint position) = 0;
    // Normally the window has no title bar. With no tray to come back from it
    // gets one, whose close button reports closeRequested.
    virtual void setTitleBarShown(bool shown) = 0;

signals:
    void blurred();        // the window lost the focus
    void closeRequested(); // the user asked to close it
};
