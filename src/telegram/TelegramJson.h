#pragma once

#include "telegram/TelegramTypes.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The Bot API's JSON read into the client's types and written from them.
// Members that are missing or of another type read as empty.
namespace TelegramJson {

std::optional<QString> optionalString(const nlohmann::json &object, const char *key);
QString stringOf(const nlohmann::json &object, const char *key);
qint64 integerOf(const nlohmann::json &object, const char *key);
// An integer that fits an int, else 0.
int smallIntegerOf(const nlohmann::json &object, const char *key);
bool booleanOf(const nlohmann::json &object, const char *key);

TgUser user(const nlohmann::json &object);
TgMessage message(const nlohmann::json &object);
TgCallbackQuery callbackQuery(const nlohmann::json &object);
TgGenerationStopped generationStopped(const nlohmann::json &object);

// The "reply_markup" of an inline keyboard.
nlohmann::json keyboard(const TgInlineKeyboard &keyboard);

// The "entities" of a sent text.
nlohmann::json entities(const QList<TgMessageEntity> &entities);

// The highest "update_id" named in a getUpdates answer that is not valid JSON
// (a cut answer, bytes that are not UTF-8), or -1.
qint64 lastUpdateIdIn(const QByteArray &body);

} // namespace TelegramJson
