#pragma once

#include "app/TrayMenu.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class ThrottledCall;
class TrayService;

// The tray icon kept in step with the application: once set up, every
// refresh hands the tray the menu, the icon and the tooltip that TrayMenu
// makes of the state as it is then, and a press on the icon opens the menu.
// Before the set-up, and without a tray service, it shows nothing. A burst of
// changes (fifty bots starting) is shown with one refresh per refreshGap.
class TrayControl : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds refreshGap{50};

    // state: asked at every refresh. A click on a menu item is reported as clicked().
    TrayControl(TrayService *tray, std::function<TrayMenu::State()> state, QObject *parent = nullptr);

    bool hasService() const { return !_tray.isNull(); }
    // False when the desktop has no place for tray icons: the icon would never be seen.
    bool isAvailable() const;

    // The first icon and tooltip; the menu follows with the first refreshMenu().
    void setUp();
    // The menu for the state as it is now, then the icon again.
    void refreshMenu();
    // refreshMenu soon: on the next turn of the event loop, or refreshGap
    // after the last refresh, once for every call made until then.
    void scheduleRefresh();
    void refreshIcon();
    void refreshToolTip();
    // Takes the icon out of the menu bar (quitting).
    void remove();

    // Follows (stops following) presses on the icon.
    void listen();
    void stopListening();

signals:
    void clicked(TrayMenu::Click click);

private:
    void _onIconPressed();

    QPointer<TrayService> _tray;
    std::function<TrayMenu::State()> _state;
    ThrottledCall *_refresh;
    bool _isSetUp = false;
};
