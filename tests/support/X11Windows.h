#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <optional>

// The application windows as the X server shows them to a desktop's window
// list, read with xwininfo and xprop (x11-utils).
namespace X11Windows {

struct Window
{
    QString id;
    QSize size;
    // The sizes of the icon the window gives the desktop (_NET_WM_ICON).
    QList<QSize> iconSizes;
};

// The mapped, viewable application window with this title, if there is one
// (Qt also makes small helper windows named after the application; they have
// no class and are left out).
std::optional<Window> viewable(const QString &title);

} // namespace X11Windows
