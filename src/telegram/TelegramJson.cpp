#include "telegram/TelegramJson.h"

#include <QRegularExpression>

#include <algorithm>

using json = nlohmann::json;

namespace TelegramJson {

std::optional<QString> optionalString(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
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
    return it->get<qint64>();
}

TgUser user(const json &object)
{
    TgUser user;
    user.id = integerOf(object, "id");
    user.isBot = object.value("is_bot", false);
    user.firstName = stringOf(object, "first_name");
    user.username = optionalString(object, "username");
    return user;
}

TgMessage message(const json &object)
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
                message.photo.append(TgPhotoSize{stringOf(size, "file_id"), int(integerOf(size, "width")),
                                                 int(integerOf(size, "height"))});
        }
    }
    if (const auto it = object.find("document"); it != object.end() && it->is_object())
        message.document = TgDocument{stringOf(*it, "file_id"), optionalString(*it, "file_name"),
                                      optionalString(*it, "mime_type")};
    if (const auto it = object.find("audio"); it != object.end() && it->is_object())
        message.audio = TgAudio{stringOf(*it, "file_id"), optionalString(*it, "file_name"), optionalString(*it, "title")};
    message.mediaGroupId = optionalString(object, "media_group_id");
    if (const auto it = object.find("reply_to_message"); it != object.end() && it->is_object())
        message.replyToMessage = std::make_shared<const TgMessage>(TelegramJson::message(*it));
    return message;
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
