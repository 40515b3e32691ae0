#pragma once

#include "app/TrayMenu.h"

#include <QObject>
#include <QPointer>

#include <functional>

class TrayService;

// The tray icon kept in step with the application: once set up, every
// refresh hands the tray the menu, the icon and the tooltip that TrayMenu
// makes of the state as it is then, and a press on the icon opens the menu.
// Before the set-up, and without a tray service, it shows nothing.
class TrayControl : public QObject
{
    Q_OBJECT
public:
    // state: asked at every refresh. A click on a menu item is reported as clicked().
    TrayControl(TrayService *tray, std::function<TrayMenu::State()> state, QObject *parent = nullptr);

    bool hasService() const { return !_tray.isNull(); }
    // False when the desktop has no place for tray icons: the icon would never be seen.
    bool isAvailable() const;

    // The first icon and tooltip; the menu follows with the first refreshMenu().
    void setUp();
    // The menu for the state as it is now, then the icon again.
    void refreshMenu();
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
    bool _isSetUp = false;
};
