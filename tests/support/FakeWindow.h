#pragma once

#include "platform/WindowService.h"

#include <QStringList>

// A window that only remembers where it is and whether it shows.
class FakeWindow : public WindowService
{
public:
    QSize size{360, 520};
    QPoint position;
    bool visible = false;
    bool focused = false;
    bool titleBar = false;
    QStringList calls; // in order: "show", "hide", "focus", "setSize WxH", "setPosition X,Y", "titleBar on|off"

    void show() override
    {
        calls << QStringLiteral("show");
        visible = true;
    }
    void hide() override
    {
        calls << QStringLiteral("hide");
        visible = false;
        focused = false;
    }
    void focus() override
    {
        calls << QStringLiteral("focus");
        focused = true;
    }
    void setSize(QSize newSize) override
    {
        calls << QStringLiteral("setSize %1x%2").arg(newSize.width()).arg(newSize.height());
        size = newSize;
    }
    void setPosition(QPoint newPosition) override
    {
        calls << QStringLiteral("setPosition %1,%2").arg(newPosition.x()).arg(newPosition.y());
        position = newPosition;
    }

    void setTitleBarShown(bool shown) override
    {
        calls << (shown ? QStringLiteral("titleBar on") : QStringLiteral("titleBar off"));
        titleBar = shown;
    }

    // What the window manager reports when the user clicks elsewhere or on the close button.
    void loseFocus()
    {
        focused = false;
        emit blurred();
    }
    void requestClose() { emit closeRequested(); }
};
