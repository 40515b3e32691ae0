#include "settings/SettingsManager.h"

#include "claude/JsonFields.h"
#include "logging/LogService.h"
#include "platform/HomeFolder.h"
#include "platform/PrivateFolder.h"
#include "settings/SettingsFormatError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

QString setAsideName(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    return candidate;
}

AppSettings parseSettings(const QByteArray &bytes)
{
    auto json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd());
    // Files from the single-project days name one folder and nothing else.
    if (json.is_object() && json.contains("projectPath") && !json.contains("projects")) {
        const auto &projectPath = json["projectPath"];
        if (!projectPath.is_null() && !projectPath.is_string())
            throw SettingsFormatError("\"projectPath\" is not a string");
        const QString path = projectPath.is_string() ? JsonFields::textOf(projectPath) : QString();
        if (!path.isEmpty()) {
            ProjectConfig project;
            project.name = QStringLiteral("Default");
            project.path = path;
            json["projects"] = nlohmann::ordered_json::array({project.toJson()});
            json["activeProjectName"] = "Default";
        }
    }
    return AppSettings::fromJson(json);
}

} // namespace

SettingsManager::SettingsManager(FolderProvider supportFolder, std::unique_ptr<LoginItem> loginItem, LogService *log)
    : _supportFolder(supportFolder ? std::move(supportFolder) : FolderProvider(&SettingsManager::applicationSupportFolder)),
      _loginItem(loginItem ? std::move(loginItem) : LoginItem::forPlatform()),
      _log(log ? log : &LogService::instance())
{
}

SettingsManager::~SettingsManager() = default;

QString SettingsManager::applicationSupportFolder()
{
    // Named here rather than taken from the application object, so the folder is
    // the same whatever name the running program was given.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    return data + QLatin1Char('/') + applicationName;
}

QString SettingsManager::fallbackFolder()
{
    return homeFolder(QStringLiteral("/tmp")) + QStringLiteral("/.pendrel_vost");
}

QString SettingsManager::_settingsFilePath() const
{
    QString folder = _supportFolder();
    if (folder.isEmpty())
        folder = fallbackFolder();
    return folder + QLatin1Char('/') + fileName;
}

QCoro::Task<AppSettings> SettingsManager::load()
{
    const QString path = _settingsFilePath();
    AppSettings loaded;
    if (QFileInfo::exists(path)) {
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw SettingsFormatError(file.errorString().toStdString());
            loaded = parseSettings(file.readAll());
            _unreadableFile.reset();
        } catch (const std::exception &) {
            // The defaults stand in; the file is kept until a save would replace it.
            loaded = AppSettings();
            _unreadableFile = path;
        }
    }
    _settings = loaded;
    co_return loaded;
}

std::optional<QString> SettingsManager::_setAsideUnreadableFile(const QString &path)
{
    if (!_unreadableFile || *_unreadableFile != path)
        return QString();
    if (!QFileInfo::exists(path)) {
        _unreadableFile.reset();
        return QString();
    }
    const QString target = setAsideName(path);
    if (!QFile::rename(path, target))
        return std::nullopt;
    // It may hold bot tokens, whatever mode the unreadable file had.
    QFile::setPermissions(target, ownerOnlyFile);
    _unreadableFile.reset();
    return target;
}

QCoro::Task<bool> SettingsManager::save()
{
    const QString path = _settingsFilePath();
    // The settings hold bot tokens: every folder made for them is the owner's only.
    if (!PrivateFolder::make(QFileInfo(path).path()))
        co_return false;
    // A file that could not be read may still hold the user's projects and tokens:
    // move it out of the way rather than write over it.
    const std::optional<QString> setAside = _setAsideUnreadableFile(path);
    if (!setAside)
        co_return false;
    if (!setAside->isEmpty()) {
        try {
            co_await _log->warn(QStringLiteral("App"),
                                QStringLiteral("Settings file could not be read; kept it as ") + *setAside);
        } catch (const std::exception &) {
            // The log has no folder; the file is safe all the same.
        }
    }
    const std::string text = _settings.toJson().dump();

    // Written beside the old file and renamed over it, so a crash or a full disk
    // leaves either the old file or the new one, never a cut-off one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        co_return false;
    if (!file.setPermissions(ownerOnlyFile)) {
        file.cancelWriting();
        co_return false;
    }
    // commit() does not notice when flushing its buffer fails (a full disk shows up
    // only there), and would rename a cut-off file over the good one: flush first.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush()) {
        file.cancelWriting();
        co_return false;
    }
    co_return file.commit();
}

QCoro::Task<bool> SettingsManager::addProject(ProjectConfig project)
{
    QList<ProjectConfig> projects = _settings.projects();
    projects << project;
    _settings = _settings.copyWith({.projects = projects,
                                    .activeProjectName = _settings.activeProjectName().value_or(project.name)});
    co_return co_await save();
}

QCoro::Task<bool> SettingsManager::updateProject(QString oldName, ProjectConfig project)
{
    QList<ProjectConfig> projects = _settings.projects();
    for (ProjectConfig &entry : projects) {
        if (entry.name == oldName)
            entry = project;
    }
    QStringList running = _settings.runningProjects();
    for (QString &name : running) {
        if (name == oldName)
            name = project.name;
    }
    _settings = _settings.copyWith({.projects = projects, .runningProjects = running});
    co_return co_await save();
}

QCoro::Task<bool> SettingsManager::removeProject(QString name)
{
    QList<ProjectConfig> projects = _settings.projects();
    projects.removeIf([&name](const ProjectConfig &project) { return project.name == name; });
    std::optional<QString> active = _settings.activeProjectName();
    if (active == name)
        active = projects.isEmpty() ? std::nullopt : std::optional<QString>(projects.first().name);
    QStringList running = _settings.runningProjects();
    running.removeAll(name);
    const AppSettings &old = _settings;
    _settings = AppSettings(projects, active, old.autoStart(), old.startMinimized(), old.skipPermissions(),
                            old.welcomedUsers(), old.installId(), old.startBotsAtLaunch(), running,
                            old.formattedAnswers());
    co_return co_await save();
}

QCoro::Task<bool> SettingsManager::updateSkipPermissions(bool value)
{
    _settings = _settings.copyWith({.skipPermissions = value});
    co_return co_await save();
}

QCoro::Task<bool> SettingsManager::updateStartBotsAtLaunch(bool value)
{
    _settings = _settings.copyWith({.startBotsAtLaunch = value});
    co_return co_await save();
}

QCoro::Task<bool> SettingsManager::updateRunningProjects(QStringList names)
{
    const QList<ProjectConfig> &projects = _settings.projects();
    names.removeIf([&projects](const QString &name) {
        return std::none_of(projects.begin(), projects.end(), [&name](const ProjectConfig &p) { return p.name == name; });
    });
    _settings = _settings.copyWith({.runningProjects = names});
    co_return co_await save();
}

QCoro::Task<bool> SettingsManager::updateFormattedAnswers(bool value)
{
    _settings = _settings.copyWith({.formattedAnswers = value});
    co_return co_await save();
}

QCoro::Task<bool> SettingsManager::updateAutoStart(bool value)
{
    _settings = _settings.copyWith({.autoStart = value});
    const bool saved = co_await save();
    if (saved)
        co_await _loginItem->update(value);
    co_return saved;
}
