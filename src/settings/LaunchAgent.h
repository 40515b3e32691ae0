#pragma once

#include "settings/LoginItemFile.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The macOS launch agent that launchd reads at the next login. Built on every
// platform so its exact content can be checked anywhere.
namespace LaunchAgent {

inline const QString label = QStringLiteral("com.trayvane.autostart");

// $HOME/Library/LaunchAgents/com.trayvane.autostart.plist, from HOME as it is now.
QString path();
// The property list that runs executablePath at login.
QByteArray plist(const QString &executablePath);
std::unique_ptr<LoginItemFile> create(const QString &executablePath);

} // namespace LaunchAgent
