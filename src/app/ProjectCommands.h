#pragma once

#include "settings/ProjectConfig.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

class SettingsManager;

// The projects managed from the command line, without the window: add one
// (its bot token checked with Telegram's getMe, as the wizard checks it, and
// its fields by the project form's rules), list them (never their tokens),
// remove one. Each loads the settings first and gives the process's exit
// status: 0 done, 1 refused, with the reason on the error output.
class ProjectCommands
{
public:
    struct Output
    {
        std::function<void(const QString &line)> out; // what was done, the list
        std::function<void(const QString &line)> err; // why not
    };

    ProjectCommands(SettingsManager &settings, QUrl telegramApiServer, Output output);

    // project.path may be relative (to the working folder); it is saved absolute.
    QCoro::Task<int> add(ProjectConfig project);
    QCoro::Task<int> list();
    QCoro::Task<int> remove(QString name);

private:
    SettingsManager &_settings;
    QUrl _telegramApiServer;
    Output _output;
};
