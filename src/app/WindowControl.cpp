#include "app/WindowControl.h"

#include "platform/WindowService.h"

WindowControl::WindowControl(WindowService *window, std::function<Content()> content, QObject *parent)
    : QObject(parent), _window(window), _content(std::move(content))
{
}

void WindowControl::show(bool forOnboarding)
{
    if (_window) {
        if (forOnboarding)
            _window->setSize(onboardingSize);
        _window->setPosition(position);
        _window->show();
        _window->focus();
    }
    _visible = true;
    emit visibilityChanged();
}

void WindowControl::hide()
{
    if (_window)
        _window->hide();
    _visible = false;
    emit visibilityChanged();
}

void WindowControl::toggle()
{
    if (_visible)
        hide();
    else
        show();
}

void WindowControl::resetSize()
{
    if (_window)
        _window->setSize(normalSize);
}

void WindowControl::replaceMissingTray()
{
    _trayMissing = true;
    if (_window)
        _window->setTitleBarShown(true);
}

void WindowControl::listen()
{
    if (!_window)
        return;
    connect(_window, &WindowService::blurred, this, &WindowControl::_onBlur, Qt::UniqueConnection);
    connect(_window, &WindowService::closeRequested, this, &WindowControl::_onClose, Qt::UniqueConnection);
}

void WindowControl::stopListening()
{
    if (_window)
        disconnect(_window, nullptr, this, nullptr);
}

bool WindowControl::hidesOnBlur(const Content &content, bool trayMissing)
{
    return !trayMissing && !content.formOpen && !content.onboarding && content.hasProjects;
}

void WindowControl::_onBlur()
{
    if (hidesOnBlur(_content ? _content() : Content{}, _trayMissing))
        hide();
}

void WindowControl::_onClose()
{
    // The window has no working close button; closing never ends the application,
    // except when the window is all there is (no tray).
    if (_trayMissing)
        emit quitRequested();
}
