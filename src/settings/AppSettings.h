#pragma once

#include "settings/ProjectConfig.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The fields copyWith may replace; a field left unset keeps its old value.
struct AppSettingsChanges
{
    std::optional<QList<ProjectConfig>> projects;
    std::optional<QString> activeProjectName;
    std::optional<bool> autoStart;
    std::optional<bool> skipPermissions;
    std::optional<bool> startBotsAtLaunch;
    std::optional<QStringList> runningProjects;
    std::optional<bool> formattedAnswers;
};

// The application's settings. A record is never changed once made: every change
// builds a new one (copyWith), so a reader holding a copy sees a consistent state.
class AppSettings
{
public:
    // The defaults: no projects, start minimised, skip permission prompts, no
    // bot started at launch, and a fresh installation ID.
    AppSettings();
    AppSettings(QList<ProjectConfig> projects, std::optional<QString> activeProjectName, bool autoStart,
                bool startMinimized, bool skipPermissions, QList<qint64> welcomedUsers, QString installId,
                bool startBotsAtLaunch = false, QStringList runningProjects = {}, bool formattedAnswers = false);

    const QList<ProjectConfig> &projects() const { return _projects; }
    const std::optional<QString> &activeProjectName() const { return _activeProjectName; }
    bool autoStart() const { return _autoStart; }
    bool startMinimized() const { return _startMinimized; }
    bool skipPermissions() const { return _skipPermissions; }
    // claude's Markdown goes to the chats as formatting, not as plain text.
    bool formattedAnswers() const { return _formattedAnswers; }
    // A set kept in the order first seen.
    const QList<qint64> &welcomedUsers() const { return _welcomedUsers; }
    const QString &installId() const { return _installId; }
    // Whether a launch starts the bots of runningProjects by itself.
    bool startBotsAtLaunch() const { return _startBotsAtLaunch; }
    // The projects whose bots the user left running (started and not stopped
    // by hand), by name, each once, in the order first started; kept whether
    // or not they start at launch.
    const QStringList &runningProjects() const { return _runningProjects; }
    // The projects whose bots a launch starts by itself, in the order of
    // projects(): those left running, when startBotsAtLaunch is on; none when
    // it is off.
    QStringList projectsToStartAtLaunch() const;

    // Keys in the order the settings file keeps them.
    nlohmann::ordered_json toJson() const;
    // Missing keys and nulls give the defaults. Throws SettingsFormatError when
    // the value is not an object or any known key holds a value of the wrong type.
    static AppSettings fromJson(const nlohmann::ordered_json &json);
    // Cannot clear activeProjectName: build the record with the constructor for that.
    AppSettings copyWith(const AppSettingsChanges &changes) const;

    // A version-4 UUID in its 36-character lower-case form.
    static QString newInstallId();

    bool operator==(const AppSettings &) const = default;

private:
    QList<ProjectConfig> _projects;
    std::optional<QString> _activeProjectName;
    bool _autoStart = false;
    bool _startMinimized = true;
    bool _skipPermissions = true;
    QList<qint64> _welcomedUsers;
    QString _installId;
    bool _startBotsAtLaunch = false;
    QStringList _runningProjects;
    bool _formattedAnswers = false;
};
