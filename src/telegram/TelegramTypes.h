#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// The parts of the Telegram Bot API objects that the bot reads.

struct TgUser
{
    qint64 id = 0;
    bool isBot = false;
    QString firstName;
    std::optional<QString> username;
};

struct TgChat
{
    qint64 id = 0;
    QString type;
};

struct TgPhotoSize
{
    QString fileId;
    int width = 0;
    int height = 0;
};

struct TgDocument
{
    QString fileId;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
};

struct TgAudio
{
    QString fileId;
    std::optional<QString> fileName;
    std::optional<QString> title;
};

struct TgMessage
{
    qint64 messageId = 0;
    std::optional<TgUser> from;
    std::optional<TgChat> chat;
    std::optional<QString> text;
    std::optional<QString> caption;
    QList<TgPhotoSize> photo; // smallest to largest
    std::optional<TgDocument> document;
    std::optional<TgAudio> audio;
    std::optional<QString> mediaGroupId;
    std::shared_ptr<const TgMessage> replyToMessage; // the message this one answers
};

struct TgCallbackQuery
{
    QString id;
    TgUser from;
    std::optional<TgMessage> message;
    std::optional<QString> data;
};

// The user pressed Stop on a message draft that was sent with can_stop.
struct TgGenerationStopped
{
    TgChat chat;
    qint64 draftId = 0;
};

struct TgUpdate
{
    qint64 updateId = 0;
    std::optional<TgMessage> message; // new messages only; edits are not delivered
    std::optional<TgCallbackQuery> callbackQuery;
    std::optional<TgGenerationStopped> stoppedMessageGeneration;
};

struct TgFile
{
    QString fileId;
    std::optional<QString> filePath;
};

struct TgInlineButton
{
    QString text;
    QString callbackData;
};
using TgInlineKeyboard = QList<QList<TgInlineButton>>;

// One MessageEntity of a text the bot sends: what the span between offset
// and offset + length (UTF-16 code units) is. A plain value, so any part of
// the bot can build one: "bold", "italic", "code", "pre" (with its
// language), "text_link" (with its url), "date_time" (with its unix_time).
struct TgMessageEntity
{
    QString type;
    qsizetype offset = 0;
    qsizetype length = 0;
    std::optional<QString> language;       // "pre"
    std::optional<QString> url;            // "text_link"
    std::optional<qint64> unixTime;        // "date_time"
    // "date_time": a string of the form r|w?[dD]?[tT]?; none: the phone's own.
    std::optional<QString> dateTimeFormat;

    qsizetype end() const { return offset + length; }
    bool operator==(const TgMessageEntity &) const = default;
};

// One state of a message draft: its text and the entities that format it.
struct TgDraft
{
    QString text;
    QList<TgMessageEntity> entities;
};

struct TgSendOptions
{
    std::optional<QString> parseMode; // "Markdown" (legacy) is the one in use
    QList<TgMessageEntity> entities;  // sent instead of a parse mode, when any
    std::optional<TgInlineKeyboard> inlineKeyboard;
    bool disableLinkPreview = false;
};

// Long-polling and retry settings of a TelegramClient. The defaults are the
// product's; tests shorten them.
struct TelegramClientOptions
{
    int pollTimeoutSeconds = 30; // server-side getUpdates timeout
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)}; // all other calls
    std::chrono::milliseconds initialBackoff{std::chrono::seconds(1)};
    std::chrono::milliseconds maxBackoff{std::chrono::seconds(30)};
    std::chrono::milliseconds maxRetryAfter{std::chrono::seconds(120)};
    int sendAttempts = 5; // tries of a send that gets 429 or a transient failure
    int conflictLimit = 5; // consecutive 409 answers that end polling
};
