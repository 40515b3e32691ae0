#pragma once

#include "telegram/TelegramTypes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// A failed Bot API call. The text never contains the bot token.
class TelegramError : public std::runtime_error
{
public:
    TelegramError(const QString &text, int errorCode = 0, bool fatal = false, std::optional<int> retryAfter = std::nullopt)
        : std::runtime_error(text.toStdString()), _errorCode(errorCode), _fatal(fatal), _retryAfter(retryAfter) {}
    QString text() const { return QString::fromUtf8(what()); }
    // The API's error_code or HTTP status; 0 for network failures and time-outs.
    int errorCode() const { return _errorCode; }
    // The token was rejected or another client keeps polling: retrying won't help.
    bool isFatal() const { return _fatal; }
    // Of a 429: the seconds the server asks to wait, when it says.
    std::optional<int> retryAfter() const { return _retryAfter; }

private:
    int _errorCode;
    bool _fatal;
    std::optional<int> _retryAfter;
};

struct TelegramClientPrivate;

// A small asynchronous Telegram Bot API client on the Qt event loop: long
// polling with handler dispatch, and the methods the bot uses.
class TelegramClient : public QObject
{
    Q_OBJECT
public:
    using Options = TelegramClientOptions;

    TelegramClient(QString token, QUrl apiServer, Options options, QObject *parent = nullptr);
    TelegramClient(QString token, QUrl apiServer, QObject *parent = nullptr)
        : TelegramClient(std::move(token), std::move(apiServer), Options{}, parent) {}
    // Ends polling. Requests still in flight finish on their own (their
    // callers get their answers); nothing resumes inside the destructor.
    ~TelegramClient() override;

    using MessageHandler = std::function<void(const TgMessage &)>;
    using CallbackQueryHandler = std::function<void(const TgCallbackQuery &)>;
    using GenerationStoppedHandler = std::function<void(const TgGenerationStopped &)>;

    // Handlers run in registration order, synchronously, as each update arrives;
    // a handler that has asynchronous work starts it and returns.
    // command: the word after "/", e.g. "start" for "/start" and "/start@my_bot".
    void onCommand(const QString &command, MessageHandler handler);
    void onMessage(MessageHandler handler);
    void onCallbackQuery(CallbackQueryHandler handler);
    // The user pressed Stop on a draft (polling asks for these updates too).
    void onGenerationStopped(GenerationStoppedHandler handler);

    // Long polling until stop(). Calls getMe first to learn the bot's user name.
    // Transient failures are retried inside; only a fatal failure ends it, by
    // throwing TelegramError. Returns normally after stop().
    QCoro::Task<> startPolling();
    // Ends polling at once (aborts the request in flight) and any retry waits,
    // then confirms the updates already handed to the handlers, so that the
    // next client does not get them again. Sends in progress go on.
    QCoro::Task<> stop();
    bool isPolling() const;
    // Drops the poll in flight (after a sleep its connection may be dead while
    // it waits out its limit) and any retry wait, and polls again at once.
    void pollAgain();

    // The offset the next getUpdates asks for: one past the last update handed
    // to the handlers (0 before any). A client that takes over from another
    // starts where that one left off, so no update is handled twice.
    qint64 nextOffset() const;
    void setNextOffset(qint64 offset);

    // The bot's own user name, known after getMe (startPolling calls it).
    QString botUsername() const;

    // One attempt, limited to timeout (default: the request time limit).
    QCoro::Task<TgUser> getMe(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<TgMessage> sendMessage(qint64 chatId, QString text, TgSendOptions options = {});
    // keyboard: the message's new buttons; an empty one removes them. Without
    // one, the edit sends no reply_markup.
    QCoro::Task<> editMessageText(qint64 chatId, qint64 messageId, QString text,
                                  std::optional<TgInlineKeyboard> keyboard = std::nullopt);
    QCoro::Task<> deleteMessage(qint64 chatId, qint64 messageId);
    // One state of draft draftId in a private chat, with the Stop button
    // (kept on stop). Tried once: a 429 is the caller's to wait out, so that
    // the next state, not this stale one, goes after the wait.
    QCoro::Task<> sendMessageDraft(qint64 chatId, qint64 draftId, TgDraft draft);
    QCoro::Task<> sendChatAction(qint64 chatId, QString action);
    QCoro::Task<TgMessage> sendPhoto(qint64 chatId, QString localPath);
    QCoro::Task<TgFile> getFile(QString fileId);
    QCoro::Task<> answerCallbackQuery(QString callbackQueryId, std::optional<QString> text = std::nullopt);

    struct Download
    {
        int httpStatus = 0;
        QByteArray body;
    };
    // GET of the server's "/file/bot<token>/<filePath>". Network failures throw.
    QCoro::Task<Download> downloadFile(QString filePath);

    // text with every occurrence of the token replaced.
    QString redact(const QString &text) const;

signals:
    // startPolling has ended (normally or by a failure).
    void pollingFinished();

private:
    // Shared with the coroutines in flight, so that a request outlives the
    // client that started it without touching freed memory.
    std::shared_ptr<TelegramClientPrivate> d;
};
