#pragma once

#include "platform/TrayMenuItem.h"
#include "settings/ProjectConfig.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The tray's menu, icon and tooltip as a pure function of what the
// application is doing: a state in, the complete item list out. A click on an
// item hands its command to the caller, with the choice the menu showed when
// it was built ("Stop All" stays "Stop All" even if the last bot stopped
// since) and the project as it was then.
namespace TrayMenu {

inline const QString runningIconAsset = QStringLiteral("assets/tray_icon_running.png");
inline const QString stoppedIconAsset = QStringLiteral("assets/tray_icon_stopped.png");
inline const QString appToolTip = QStringLiteral("Pendrel Vost");

struct Project
{
    ProjectConfig config;
    bool running = false; // a project without a manager is not running
};

struct State
{
    std::optional<QString> updateLine; // the required update, above everything
    QList<Project> projects;            // in the settings' order
    int running = 0;                    // bots running
    int bots = 0;                       // entries in the bot-manager map
    bool skipPermissions = false;
    bool autoStart = false;
    bool windowVisible = false;
};

enum class Command {
    startAll,
    stopAll,
    toggleProject,
    editProject,
    addProject,
    switchSkipPermissions,
    switchAutoStart,
    toggleWindow,
    viewLogs,
    helpPage,
    quit,
};

struct Click
{
    Command command;
    ProjectConfig project; // for toggleProject and editProject
};

QList<TrayMenuItem> items(const State &state, const std::function<void(Click)> &onClick);
QString iconAsset(const State &state);
// The application's name, and under it the required update's line.
QString toolTip(const State &state);
// The disabled line at the top: "No bots configured", "All bots stopped",
// "1/3 bots running". The plural follows the number of bots, not the number running.
QString statusLine(int running, int bots);

} // namespace TrayMenu
