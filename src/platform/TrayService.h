#pragma once

#include "platform/TrayMenuItem.h"

#include <QObject>

// The menu-bar (tray) icon and its menu. Every call is done when it returns.
class TrayService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayService() override;

    // assetPath names one of the application's images, e.g. "assets/tray_icon_running.png".
    virtual void setIcon(QString assetPath) = 0;
    virtual void setToolTip(QString text) = 0;
    // Replaces the whole menu; a click on an item runs that item's onClick.
    virtual void setMenu(QList<TrayMenuItem> items) = 0;
    // Opens the menu at the icon and brings the application to the front.
    virtual void popUpMenu() = 0;
    // Takes the icon out of the menu bar.
    virtual void destroy() = 0;
    // False when the desktop has no place for tray icons (a Linux desktop
    // without a tray host): the icon would never be seen.
    virtual bool isAvailable() const = 0;

signals:
    // A press (not a release) of the left or right mouse button on the icon.
    void iconPressed(Qt::MouseButton button);
};
