#pragma once

#include "settings/ProjectConfig.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the program was asked to do. --help and --version are answered while
// reading (they print and end the process); any other mistake is an error.
struct CommandLine
{
    enum class Command {
        desktop,       // the tray and the window
        headless,      // --headless: the bots, without a window or a tray
        projectAdd,    // project add --name N --path P --user ID
        projectList,   // project list
        projectRemove, // project remove N
    };

    Command command = Command::desktop;
    // --all: every project's bot (with --headless).
    bool allProjects = false;
    // For project add: name, path and user ID (the token is read from the
    // standard input); for project remove: the name.
    ProjectConfig project;
    // Why the command line cannot be followed.
    std::optional<QString> error;

    // arguments: the program's, its own name first.
    static CommandLine read(const QStringList &arguments);
};
