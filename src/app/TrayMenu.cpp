#include "app/TrayMenu.h"

namespace TrayMenu {

QString statusLine(int running, int bots)
{
    if (running == 0)
        return bots == 0 ? QStringLiteral("No bots configured") : QStringLiteral("All bots stopped");
    return QStringLiteral("%1/%2 bot%3 running").arg(running).arg(bots).arg(bots < 2 ? "" : "s");
}

QString iconAsset(const State &state)
{
    return state.running > 0 ? runningIconAsset : stoppedIconAsset;
}

QString toolTip(const State &state)
{
    return state.updateLine ? appToolTip + QLatin1Char('\n') + *state.updateLine : appToolTip;
}

QList<TrayMenuItem> items(const State &state, const std::function<void(Click)> &onClick)
{
    const auto send = [onClick](Command command, ProjectConfig project = {}) {
        return [onClick, command, project] {
            if (onClick)
                onClick(Click{command, project});
        };
    };

    QList<TrayMenuItem> menu;
    if (state.updateLine)
        menu << TrayMenuItem::disabled(*state.updateLine);
    menu << TrayMenuItem::disabled(statusLine(state.running, state.bots));
    if (!state.projects.isEmpty()) {
        menu << (state.running > 0 ? TrayMenuItem::normal(QStringLiteral("Stop All"), send(Command::stopAll))
                                   : TrayMenuItem::normal(QStringLiteral("Start All"), send(Command::startAll)));
    }
    menu << TrayMenuItem::separator();

    if (!state.projects.isEmpty()) {
        for (const Project &project : state.projects) {
            const QList<TrayMenuItem> items{
                TrayMenuItem::normal(project.running ? QStringLiteral("Stop") : QStringLiteral("Start"),
                                     send(Command::toggleProject, project.config)),
                TrayMenuItem::normal(QStringLiteral("Edit..."), send(Command::editProject, project.config)),
            };
            menu << TrayMenuItem::submenu((project.running ? QStringLiteral("● ") : QStringLiteral("○ ")) + project.config.name,
                                          items);
        }
        menu << TrayMenuItem::separator();
    } else {
        menu << TrayMenuItem::disabled(QStringLiteral("No project configured"));
    }
    menu << TrayMenuItem::normal(QStringLiteral("Add Project..."), send(Command::addProject));
    menu << TrayMenuItem::separator();

    // A click switches the value the settings hold then: the window's switch
    // may have changed it since the menu was built.
    menu << TrayMenuItem::checkbox(QStringLiteral("Skip Permission Prompts"), state.skipPermissions,
                                   send(Command::switchSkipPermissions));
    menu << TrayMenuItem::checkbox(QStringLiteral("Auto-start on Login"), state.autoStart, send(Command::switchAutoStart));
    menu << TrayMenuItem::separator();

    menu << TrayMenuItem::normal(state.windowVisible ? QStringLiteral("Hide Window") : QStringLiteral("Show Window"),
                                 send(Command::toggleWindow));
    menu << TrayMenuItem::normal(QStringLiteral("View Logs"), send(Command::viewLogs));
    menu << TrayMenuItem::normal(QStringLiteral("Help & Guides"), send(Command::helpPage));
    menu << TrayMenuItem::normal(QStringLiteral("Quit"), send(Command::quit));
    return menu;
}

} // namespace TrayMenu
