#include "settings/ProjectConfig.h"

#include "claude/JsonFields.h"
#include "settings/SettingsFormatError.h"

namespace {

QString textField(const nlohmann::ordered_json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return QString();
    if (!it->is_string())
        throw SettingsFormatError(std::string("project field \"") + key + "\" is not a string");
    return JsonFields::textOf(*it);
}

} // namespace

nlohmann::ordered_json ProjectConfig::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = name.toStdString();
    json["path"] = path.toStdString();
    json["telegramBotToken"] = telegramBotToken.toStdString();
    json["telegramUserId"] = telegramUserId.toStdString();
    return json;
}

ProjectConfig ProjectConfig::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw SettingsFormatError("project entry is not an object");
    ProjectConfig project;
    project.name = textField(json, "name");
    project.path = textField(json, "path");
    project.telegramBotToken = textField(json, "telegramBotToken");
    project.telegramUserId = textField(json, "telegramUserId");
    return project;
}
