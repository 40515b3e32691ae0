#pragma once

#include "settings/AppSettings.h"
#include "settings/LoginItem.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class LogService;

// Keeps the settings: loads them once at start-up, holds the current record and
// writes the whole record back after every change.
class SettingsManager
{
public:
    static inline const QString fileName = QStringLiteral("settings.prod.json");
    static inline const QString applicationName = QStringLiteral("Pendrel Vost");

    // The folder for the settings file, asked on every load and save; an empty
    // answer means none can be had, and the file goes under the home folder.
    using FolderProvider = std::function<QString()>;

    // Without arguments: the platform's application-support folder, the
    // platform's login item, and the process-wide log.
    explicit SettingsManager(FolderProvider supportFolder = {}, std::unique_ptr<LoginItem> loginItem = nullptr,
                             LogService *log = nullptr);
    ~SettingsManager();
    SettingsManager(const SettingsManager &) = delete;
    SettingsManager &operator=(const SettingsManager &) = delete;

    const AppSettings &settings() const { return _settings; }

    // Never fails: a missing or unreadable file gives the defaults. Never writes.
    QCoro::Task<AppSettings> load();
    // True when the file was written. On false the record in memory is kept.
    QCoro::Task<bool> save();

    // Each change replaces the record in memory first, then saves and gives the
    // save's result, so a failed write leaves the change in memory.
    QCoro::Task<bool> addProject(ProjectConfig project);
    // A renamed project keeps its place among the running ones; a removed
    // one leaves them.
    QCoro::Task<bool> updateProject(QString oldName, ProjectConfig project);
    QCoro::Task<bool> removeProject(QString name);
    QCoro::Task<bool> updateSkipPermissions(bool value);
    QCoro::Task<bool> updateFormattedAnswers(bool value);
    // Also writes or removes the login item, only when the save succeeded.
    QCoro::Task<bool> updateAutoStart(bool value);
    QCoro::Task<bool> updateStartBotsAtLaunch(bool value);
    // Names that are no project's are left out.
    QCoro::Task<bool> updateRunningProjects(QStringList names);

    QString _settingsFilePath() const;

    // The application's own folder in the platform's data location
    // (~/Library/Application Support/Pendrel Vost, ~/.local/share/Pendrel Vost).
    static QString applicationSupportFolder();
    // ~/.pendrel_vost under the home folder, or /tmp when neither HOME nor
    // USERPROFILE names one.
    static QString fallbackFolder();

private:
    // Moves a file that failed to load out of the way of a save to path. Gives the
    // new name, "" when nothing needed moving, none when the move failed.
    std::optional<QString> _setAsideUnreadableFile(const QString &path);

    FolderProvider _supportFolder;
    std::unique_ptr<LoginItem> _loginItem;
    LogService *_log;
    AppSettings _settings;
    // The file that failed to load, until it has been set aside before a save.
    std::optional<QString> _unreadableFile;
};
