#pragma once

#include "settings/LoginItem.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The freedesktop autostart entry that Linux desktops run at login. Built on
// every platform so its exact content can be checked anywhere.
namespace AutostartEntry {

inline const QString fileName = QStringLiteral("pendrel-vost.desktop");

// $HOME/.config/autostart/pendrel-vost.desktop, from HOME as it is now.
QString path();
// The desktop entry that runs launchPath at login.
QByteArray desktopEntry(const QString &launchPath);
// launchPath as one argument of an Exec line: quoted, with the characters
// that would end the quotes, start a field code or an escape made literal.
QString execArgument(const QString &launchPath);

// True when the launchers take path as written. GLib and systemd's autostart
// generator look the program up before they undo the Exec line's escapes, so
// a program path holding '%' or '\' (or any other character that needs an
// escape) is never found, and the entry never starts.
bool launchersReadAsIs(const QString &path);
// The link in the application-support folder through which the entry starts
// a program whose path the launchers would misread.
QString linkPath();

// Writes the entry (and, where needed, the link) or removes both.
std::unique_ptr<LoginItem> create(const QString &executablePath);

} // namespace AutostartEntry
