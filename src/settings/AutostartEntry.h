#pragma once

#include "settings/LoginItemFile.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The freedesktop autostart entry that Linux desktops run at login. Built on
// every platform so its exact content can be checked anywhere.
namespace AutostartEntry {

inline const QString fileName = QStringLiteral("pendrel-vost.desktop");

// $HOME/.config/autostart/pendrel-vost.desktop, from HOME as it is now.
QString path();
// The desktop entry that runs executablePath at login.
QByteArray desktopEntry(const QString &executablePath);
// executablePath as one argument of an Exec line: quoted, with the characters
// that would end the quotes, start a field code or an escape made literal.
QString execArgument(const QString &executablePath);
std::unique_ptr<LoginItemFile> create(const QString &executablePath);

} // namespace AutostartEntry
