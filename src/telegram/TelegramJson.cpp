#include "telegram/TelegramJson.h"

#include "claude/JsonFields.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

using json = nlohmann::json;

namespace TelegramJson {

std::optional<QString> optionalString(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return JsonFields::textOf(*it);
}

QString stringOf(const json &object, const char *key)
{
    return optionalString(object, key).value_or(QString());
}

qint64 integerOf(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return 0;
    // An unsigned value past qint64 is no value this client can name.
    if (it->is_number_unsigned() && it->get<json::number_unsigned_t>() > json::number_unsigned_t(std::numeric_limits<qint64>::max()))
        return 0;
    return it->get<qint64>();
}

int smallIntegerOf(const json &object, const char *key)
{
    const qint64 value = integerOf(object, key);
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max() ? int(value) : 0;
}

bool booleanOf(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

TgUser user(const json &object)
{
    TgUser user;
    user.id = integerOf(object, "id");
    user.isBot = booleanOf(object, "is_bot");
    user.firstName = stringOf(object, "first_name");
    user.username = optionalString(object, "username");
    return user;
}

namespace {

// withReply: read "reply_to_message" too. Telegram nests one level only (the
// message replied to holds no reply of its own), and so does this reader.
TgMessage readMessage(const json &object, bool withReply)
{
    TgMessage message;
    message.messageId = integerOf(object, "message_id");
    if (const auto it = object.find("from"); it != object.end() && it->is_object())
        message.from = user(*it);
    if (const auto it = object.find("chat"); it != object.end() && it->is_object())
        message.chat = TgChat{integerOf(*it, "id"), stringOf(*it, "type")};
    message.text = optionalString(object, "text");
    message.caption = optionalString(object, "caption");
    if (const auto it = object.find("photo"); it != object.end() && it->is_array()) {
        for (const json &size : *it) {
            if (size.is_object())
                message.photo.append(
                    TgPhotoSize{stringOf(size, "file_id"), smallIntegerOf(size, "width"), smallIntegerOf(size, "height")});
        }
    }
    if (const auto it = object.find("document"); it != object.end() && it->is_object())
        message.document = TgDocument{stringOf(*it, "file_id"), optionalString(*it, "file_name"),
                                      optionalString(*it, "mime_type")};
    if (const auto it = object.find("audio"); it != object.end() && it->is_object())
        message.audio = TgAudio{stringOf(*it, "file_id"), optionalString(*it, "file_name"), optionalString(*it, "title")};
    message.mediaGroupId = optionalString(object, "media_group_id");
    if (const auto it = object.find("reply_to_message"); withReply && it != object.end() && it->is_object())
        message.replyToMessage = std::make_shared<const TgMessage>(readMessage(*it, false));
    return message;
}

} // namespace

TgMessage message(const json &object)
{
    return readMessage(object, true);
}

TgCallbackQuery callbackQuery(const json &object)
{
    TgCallbackQuery query;
    query.id = stringOf(object, "id");
    if (const auto it = object.find("from"); it != object.end() && it->is_object())
        query.from = user(*it);
    if (const auto it = object.find("message"); it != object.end() && it->is_object())
        query.message = message(*it);
    query.data = optionalString(object, "data");
    return query;
}

TgGenerationStopped generationStopped(const json &object)
{
    TgGenerationStopped stopped;
    if (const auto it = object.find("chat"); it != object.end() && it->is_object())
        stopped.chat = TgChat{integerOf(*it, "id"), stringOf(*it, "type")};
    stopped.draftId = integerOf(object, "draft_id");
    return stopped;
}

json keyboard(const TgInlineKeyboard &keyboard)
{
    json rows = json::array();
    for (const auto &row : keyboard) {
        json buttons = json::array();
        for (const TgInlineButton &button : row)
            buttons.push_back({{"text", button.text.toStdString()}, {"callback_data", button.callbackData.toStdString()}});
        rows.push_back(std::move(buttons));
    }
    return json{{"inline_keyboard", std::move(rows)}};
}

json entities(const QList<TgMessageEntity> &entities)
{
    json list = json::array();
    for (const TgMessageEntity &entity : entities) {
        json item = {{"type", entity.type.toStdString()},
                     {"offset", std::int64_t(entity.offset)},
                     {"length", std::int64_t(entity.length)}};
        if (entity.language)
            item["language"] = entity.language->toStdString();
        if (entity.url)
            item["url"] = entity.url->toStdString();
        if (entity.unixTime)
            item["unix_time"] = *entity.unixTime;
        if (entity.dateTimeFormat)
            item["date_time_format"] = entity.dateTimeFormat->toStdString();
        list.push_back(std::move(item));
    }
    return list;
}

qint64 lastUpdateIdIn(const QByteArray &body)
{
    static const QRegularExpression pattern(QStringLiteral("\"update_id\"\\s*:\\s*(\\d{1,18})"));
    qint64 last = -1;
    QRegularExpressionMatchIterator it = pattern.globalMatch(QString::fromLatin1(body));
    while (it.hasNext())
        last = std::max(last, it.next().captured(1).toLongLong());
    return last;
}

} // namespace TelegramJson
