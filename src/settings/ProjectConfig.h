#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// One project: a folder paired with a Telegram bot and the one user allowed to
// use it. The name is the key that ties the project to its bot manager and its
// activity log.
struct ProjectConfig
{
    QString name;
    QString path;
    QString telegramBotToken;
    QString telegramUserId;

    // Keys in the order the settings file keeps them.
    nlohmann::ordered_json toJson() const;
    // Missing keys and nulls give empty texts. Throws SettingsFormatError when
    // the value is not an object or a field is not a string.
    static ProjectConfig fromJson(const nlohmann::ordered_json &json);

    bool operator==(const ProjectConfig &) const = default;
};
