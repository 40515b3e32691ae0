#include "settings/AppSettings.h"

#include "claude/JsonFields.h"
#include "settings/SettingsFormatError.h"

#include <QUuid>

#include <limits>

namespace {

using Json = nlohmann::ordered_json;

const Json *field(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool boolField(const Json &json, const char *key, bool fallback)
{
    const Json *value = field(json, key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        throw SettingsFormatError(std::string("\"") + key + "\" is not true or false");
    return value->get<bool>();
}

std::optional<QString> textField(const Json &json, const char *key)
{
    const Json *value = field(json, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw SettingsFormatError(std::string("\"") + key + "\" is not a string");
    return JsonFields::textOf(*value);
}

qint64 integerOf(const Json &value)
{
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw SettingsFormatError("\"welcomedUsers\" holds an integer that is too large");
        return qint64(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    throw SettingsFormatError("\"welcomedUsers\" holds a value that is not an integer");
}

template<typename List>
List withoutDuplicates(const List &values)
{
    List unique;
    for (const auto &value : values) {
        if (!unique.contains(value))
            unique << value;
    }
    return unique;
}

} // namespace

AppSettings::AppSettings() : _installId(newInstallId()) {}

AppSettings::AppSettings(QList<ProjectConfig> projects, std::optional<QString> activeProjectName, bool autoStart,
                         bool startMinimized, bool skipPermissions, QList<qint64> welcomedUsers, QString installId,
                         bool startBotsAtLaunch, QStringList runningProjects, bool formattedAnswers)
    : _projects(std::move(projects)), _activeProjectName(std::move(activeProjectName)), _autoStart(autoStart),
      _startMinimized(startMinimized), _skipPermissions(skipPermissions),
      _welcomedUsers(withoutDuplicates(welcomedUsers)), _installId(std::move(installId)),
      _startBotsAtLaunch(startBotsAtLaunch), _runningProjects(withoutDuplicates(runningProjects)),
      _formattedAnswers(formattedAnswers)
{
}

QString AppSettings::newInstallId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

Json AppSettings::toJson() const
{
    Json projects = Json::array();
    for (const ProjectConfig &project : _projects)
        projects.push_back(project.toJson());
    Json welcomed = Json::array();
    for (qint64 user : _welcomedUsers)
        welcomed.push_back(std::int64_t(user));

    Json json = Json::object();
    json["projects"] = std::move(projects);
    json["activeProjectName"] = _activeProjectName ? Json(_activeProjectName->toStdString()) : Json(nullptr);
    json["autoStart"] = _autoStart;
    json["startMinimized"] = _startMinimized;
    json["skipPermissions"] = _skipPermissions;
    json["welcomedUsers"] = std::move(welcomed);
    json["installId"] = _installId.toStdString();
    // Later additions come last, so a file keeps its old keys where they were.
    json["startBotsAtLaunch"] = _startBotsAtLaunch;
    Json running = Json::array();
    for (const QString &name : _runningProjects)
        running.push_back(name.toStdString());
    json["runningProjects"] = std::move(running);
    // Written only when on: the file of someone who never turned it on stays
    // as it was.
    if (_formattedAnswers)
        json["formattedAnswers"] = true;
    return json;
}

AppSettings AppSettings::fromJson(const Json &json)
{
    if (!json.is_object())
        throw SettingsFormatError("the settings are not a JSON object");
    const AppSettings defaults;

    QList<ProjectConfig> projects;
    if (const Json *list = field(json, "projects")) {
        if (!list->is_array())
            throw SettingsFormatError("\"projects\" is not a list");
        for (const Json &entry : *list)
            projects << ProjectConfig::fromJson(entry);
    }

    QList<qint64> welcomedUsers;
    if (const Json *list = field(json, "welcomedUsers")) {
        if (!list->is_array())
            throw SettingsFormatError("\"welcomedUsers\" is not a list");
        for (const Json &entry : *list)
            welcomedUsers << integerOf(entry);
    }

    QStringList runningProjects;
    if (const Json *list = field(json, "runningProjects")) {
        if (!list->is_array())
            throw SettingsFormatError("\"runningProjects\" is not a list");
        for (const Json &entry : *list) {
            if (!entry.is_string())
                throw SettingsFormatError("\"runningProjects\" holds a value that is not a string");
            runningProjects << QString::fromStdString(entry.get<std::string>());
        }
    }

    return AppSettings(std::move(projects), textField(json, "activeProjectName"),
                       boolField(json, "autoStart", defaults.autoStart()),
                       boolField(json, "startMinimized", defaults.startMinimized()),
                       boolField(json, "skipPermissions", defaults.skipPermissions()), std::move(welcomedUsers),
                       textField(json, "installId").value_or(defaults.installId()),
                       boolField(json, "startBotsAtLaunch", defaults.startBotsAtLaunch()), std::move(runningProjects),
                       boolField(json, "formattedAnswers", defaults.formattedAnswers()));
}

AppSettings AppSettings::copyWith(const AppSettingsChanges &changes) const
{
    return AppSettings(changes.projects.value_or(_projects),
                       changes.activeProjectName ? changes.activeProjectName : _activeProjectName,
                       changes.autoStart.value_or(_autoStart), _startMinimized,
                       changes.skipPermissions.value_or(_skipPermissions), _welcomedUsers, _installId,
                       changes.startBotsAtLaunch.value_or(_startBotsAtLaunch),
                       changes.runningProjects.value_or(_runningProjects),
                       changes.formattedAnswers.value_or(_formattedAnswers));
}

QStringList AppSettings::projectsToStartAtLaunch() const
{
    QStringList names;
    if (!_startBotsAtLaunch)
        return names;
    for (const ProjectConfig &project : _projects) {
        if (_runningProjects.contains(project.name))
            names << project.name;
    }
    return names;
}
