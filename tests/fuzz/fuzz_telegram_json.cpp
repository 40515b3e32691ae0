// The readers of the Bot API's answers: the judgement of an answer, and the
// reading of users, messages and button presses out of it.
// - nothing throws, whatever the server sends;
// - a member of an unexpected type reads as empty (zero, false, none);
// - the highest update_id of an answer that cannot be read is one it names.
//
// Input: one byte that picks the HTTP status, then the body.
#include "claude/LenientJson.h"
#include "telegram/BotApiAnswer.h"
#include "telegram/TelegramJson.h"

#include "support/FuzzCheck.h"
#include "support/ReferenceJson.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <limits>

using json = nlohmann::json;

namespace {

// A string member's text, every character of it.
QString textOf(const json &value)
{
    return ReferenceJson::toQString(ReferenceJson::decodeUtf8(value.get<std::string>()));
}

const json *member(const json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The number of an integer member that lies between low and high, else none.
std::optional<qint64> integerIn(const json &object, const char *key, qint64 low, qint64 high)
{
    const json *value = member(object, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() <= std::uint64_t(high) ? std::optional<qint64>(qint64(value->get<std::uint64_t>()))
                                                                   : std::nullopt;
    const qint64 number = value->get<qint64>();
    return number >= low && number <= high ? std::optional<qint64>(number) : std::nullopt;
}

// An integer member reads as its number, or 0 when it is missing, not an
// integer, or past what a qint64 holds.
bool integerReads(const json &object, const char *key, qint64 read)
{
    return read == integerIn(object, key, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()).value_or(0);
}

// The same for what must fit in an int (sizes, codes).
bool smallIntegerReads(const json &object, const char *key, int read)
{
    return read == integerIn(object, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).value_or(0);
}

bool textReads(const json &object, const char *key, const std::optional<QString> &read)
{
    const json *value = member(object, key);
    if (!value || !value->is_string())
        return !read.has_value();
    return read == textOf(*value);
}

bool plainTextReads(const json &object, const char *key, const QString &read)
{
    const json *value = member(object, key);
    return read == (value && value->is_string() ? textOf(*value) : QString());
}

const json *objectMember(const json &object, const char *key)
{
    const json *value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

void checkUser(const json &object, const TgUser &user)
{
    FUZZ_CHECK(integerReads(object, "id", user.id), "a user's id reads as its integer, else 0");
    const json *isBot = member(object, "is_bot");
    FUZZ_CHECK(user.isBot == (isBot && isBot->is_boolean() && isBot->get<bool>()), "is_bot reads as its value, else false");
    FUZZ_CHECK(plainTextReads(object, "first_name", user.firstName), "first_name reads as its text, else empty");
    FUZZ_CHECK(textReads(object, "username", user.username), "username reads as its text, else none");
}

void checkMessage(const json &object, const TgMessage &message, int depth = 0)
{
    FUZZ_CHECK(integerReads(object, "message_id", message.messageId), "message_id reads as its integer, else 0");
    const json *from = objectMember(object, "from");
    FUZZ_CHECK(message.from.has_value() == (from != nullptr), "a sender is read from an object only");
    if (from)
        checkUser(*from, *message.from);
    const json *chat = objectMember(object, "chat");
    FUZZ_CHECK(message.chat.has_value() == (chat != nullptr), "a chat is read from an object only");
    if (chat) {
        FUZZ_CHECK(integerReads(*chat, "id", message.chat->id), "a chat's id reads as its integer, else 0");
        FUZZ_CHECK(plainTextReads(*chat, "type", message.chat->type), "a chat's type reads as its text, else empty");
    }
    FUZZ_CHECK(textReads(object, "text", message.text), "text reads as its text, else none");
    FUZZ_CHECK(textReads(object, "caption", message.caption), "caption reads as its text, else none");
    FUZZ_CHECK(textReads(object, "media_group_id", message.mediaGroupId), "media_group_id reads as its text, else none");

    const json *photo = member(object, "photo");
    qsizetype sizes = 0;
    if (photo && photo->is_array()) {
        for (const json &size : *photo) {
            if (!size.is_object())
                continue;
            FUZZ_CHECK(sizes < message.photo.size(), "every photo size of the list is read");
            const TgPhotoSize &read = message.photo[sizes++];
            FUZZ_CHECK(plainTextReads(size, "file_id", read.fileId), "a photo's file_id reads as its text, else empty");
            FUZZ_CHECK(smallIntegerReads(size, "width", read.width) && smallIntegerReads(size, "height", read.height),
                       "a photo's size reads as its integers, else 0");
        }
    }
    FUZZ_CHECK(message.photo.size() == sizes, "photo sizes are read from the objects of a list only");

    const json *document = objectMember(object, "document");
    FUZZ_CHECK(message.document.has_value() == (document != nullptr), "a document is read from an object only");
    if (document) {
        FUZZ_CHECK(plainTextReads(*document, "file_id", message.document->fileId)
                       && textReads(*document, "file_name", message.document->fileName)
                       && textReads(*document, "mime_type", message.document->mimeType),
                   "a document's members read as their texts, else empty");
    }
    const json *audio = objectMember(object, "audio");
    FUZZ_CHECK(message.audio.has_value() == (audio != nullptr), "an audio is read from an object only");
    if (audio) {
        FUZZ_CHECK(plainTextReads(*audio, "file_id", message.audio->fileId)
                       && textReads(*audio, "file_name", message.audio->fileName)
                       && textReads(*audio, "title", message.audio->title),
                   "an audio's members read as their texts, else empty");
    }
    // Telegram nests one replied message, never more: that is all that is read.
    const json *reply = depth == 0 ? objectMember(object, "reply_to_message") : nullptr;
    FUZZ_CHECK((message.replyToMessage != nullptr) == (reply != nullptr),
               "a replied message is read from an object, one level deep");
    if (reply)
        checkMessage(*reply, *message.replyToMessage, depth + 1);
}

void checkCallbackQuery(const json &object, const TgCallbackQuery &query)
{
    FUZZ_CHECK(plainTextReads(object, "id", query.id), "a button press's id reads as its text, else empty");
    if (const json *from = objectMember(object, "from"))
        checkUser(*from, query.from);
    else
        checkUser(json::object(), query.from);
    const json *message = objectMember(object, "message");
    FUZZ_CHECK(query.message.has_value() == (message != nullptr), "a button's message is read from an object only");
    if (message)
        checkMessage(*message, *query.message);
    FUZZ_CHECK(textReads(object, "data", query.data), "a button's data reads as its text, else none");
}

// Every object of the answer is read as each of the types, as a client
// confused about where it is might: none of them may throw.
void readEveryObject(const json &value, int depth = 0)
{
    if (depth > 64)
        return;
    if (value.is_object()) {
        try {
            checkUser(value, TelegramJson::user(value));
            checkMessage(value, TelegramJson::message(value));
            checkCallbackQuery(value, TelegramJson::callbackQuery(value));
            (void)TelegramJson::integerOf(value, "update_id");
        } catch (const std::exception &e) {
            std::fprintf(stderr, "threw: %s\n", e.what());
            FUZZ_CHECK(false, "reading a Bot API object never throws");
        }
    }
    if (value.is_structured()) {
        for (const json &child : value)
            readEveryObject(child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const int statuses[] = {200, 200, 200, 400, 401, 404, 409, 429, 500, 502};
    BotApi::Exchange exchange;
    exchange.httpStatus = statuses[data[0] % std::size(statuses)];
    exchange.body = QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    BotApi::ApiAnswer answer;
    try {
        answer = BotApi::interpret(QStringLiteral("getUpdates"), exchange, std::chrono::milliseconds(1000));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "threw: %s\n", e.what());
        FUZZ_CHECK(false, "judging an answer never throws");
    }

    // "ok" as a plain reader sees it, when it can tell.
    const std::string_view text(exchange.body.constData(), size_t(exchange.body.size()));
    const ReferenceJson::Parsed reference = ReferenceJson::parse(text);
    if (reference.value && !reference.duplicateNames) {
        const ReferenceJson::Value *ok = reference.value->isObject() ? reference.value->find(u"ok") : nullptr;
        const bool apiAnswer = ok && ok->kind == ReferenceJson::Value::Kind::Boolean;
        FUZZ_CHECK(answer.ok == (apiAnswer && ok->boolean), "ok is what the answer says, else false");
        if (!apiAnswer)
            FUZZ_CHECK(answer.description.isEmpty() && !answer.retryAfter, "a page that is no API answer says nothing");
    }

    // The rest as the client reads the answer.
    const json body = LenientJson::parse(text);
    if (answer.ok || body.is_discarded() || !body.is_object())
        FUZZ_CHECK(!answer.retryAfter && answer.description.isEmpty(), "only an API error has a reason");
    if (!answer.ok && body.is_object() && member(body, "ok") && member(body, "ok")->is_boolean()) {
        FUZZ_CHECK(plainTextReads(body, "description", answer.description), "description reads as its text, else empty");
        const json *parameters = objectMember(body, "parameters");
        const json *retry = parameters ? member(*parameters, "retry_after") : nullptr;
        if (!retry || !retry->is_number_integer())
            FUZZ_CHECK(!answer.retryAfter, "retry_after reads as its integer, else none");
        else
            FUZZ_CHECK(answer.retryAfter
                           == std::clamp<qint64>(integerIn(*parameters, "retry_after", std::numeric_limits<qint64>::min(),
                                                           std::numeric_limits<qint64>::max())
                                                     .value_or(0),
                                                 0, std::numeric_limits<int>::max()),
                       "retry_after reads as its integer, within what a wait can be");
    }
    if (!body.is_discarded())
        readEveryObject(body);

    const qint64 last = TelegramJson::lastUpdateIdIn(exchange.body);
    FUZZ_CHECK(last >= -1, "the highest update_id named, else -1");
    if (last >= 0) {
        static const QRegularExpression named(QStringLiteral("\"update_id\"\\s*:\\s*(\\d+)"));
        bool found = false;
        auto matches = named.globalMatch(QString::fromLatin1(exchange.body));
        while (matches.hasNext() && !found) {
            // A number longer than any update_id may be read in part.
            const QString digits = matches.next().captured(1);
            bool whole = false;
            found = (digits.toLongLong(&whole) == last && whole) || (digits.size() > 18 && digits.left(18).toLongLong() == last);
        }
        FUZZ_CHECK(found, "the update_id given is one the answer names");
    }
    return 0;
}
