#include "telegram/TelegramClient.h"

#include "async/CompletionSignal.h"
#include "telegram/BotApiAnswer.h"
#include "telegram/TelegramJson.h"

#include "logging/LogService.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <vector>

using json = nlohmann::json;
using BotApi::ApiAnswer;
using BotApi::Exchange;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// Set on a reply that stop() aborted, so its end is not taken for a time-out.
constexpr const char *stoppedProperty = "pvStoppedByClient";

// How long stop() spends telling the server which updates were handled.
constexpr milliseconds confirmLimit = 3s;

struct Handler
{
    enum class Kind { command, message, callbackQuery };
    Kind kind;
    QString command;
    TelegramClient::MessageHandler onMessage;
    TelegramClient::CallbackQueryHandler onCallbackQuery;
};

QByteArray quotedHeaderValue(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    escaped.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return '"' + escaped.toUtf8() + '"';
}

} // namespace

struct TelegramClientPrivate
{
    QString token;
    QUrl apiServer;
    TelegramClientOptions options;
    // Deleted later, never inside the finished signal of one of its replies.
    QNetworkAccessManager *nam = new QNetworkAccessManager;
    std::vector<Handler> handlers;
    QString botUsername;
    qint64 offset = 0;          // update_id + 1 of the last update handed to the handlers
    qint64 confirmedOffset = 0; // the offset the server was last sent
    bool highestIdHandled = false; // the update of the highest update_id there can be is past, which no offset names
    bool polling = false;
    bool stopping = false;
    QPointer<QNetworkReply> pollReply;
    QPointer<QTimer> pollWait;

    ~TelegramClientPrivate() { nam->deleteLater(); }

    QString redact(const QString &text) const { return TelegramClient::redactToken(text, token); }

    QString base() const { return apiServer.toString(QUrl::StripTrailingSlash); }
    QUrl methodUrl(const QString &method) const { return QUrl(base() + QStringLiteral("/bot") + token + QLatin1Char('/') + method); }
    QUrl fileUrl(const QString &path) const { return QUrl(base() + QStringLiteral("/file/bot") + token + QLatin1Char('/') + path); }

    bool handedOver(qint64 updateId) const { return updateId < offset || highestIdHandled; }
    void pass(qint64 updateId)
    {
        if (updateId == std::numeric_limits<qint64>::max()) {
            highestIdHandled = true;
            offset = updateId;
        } else {
            offset = std::max(offset, updateId + 1);
        }
    }

    milliseconds backoffAfter(milliseconds current) const { return std::min(current * 2, options.maxBackoff); }
    milliseconds retryAfterWait(const ApiAnswer &answer, milliseconds fallback) const
    {
        if (!answer.retryAfter)
            return fallback;
        return std::clamp(milliseconds(qint64(*answer.retryAfter) * 1000), 0ms, options.maxRetryAfter);
    }
};

namespace {

using ReplyFactory = std::function<QNetworkReply *(QNetworkAccessManager &)>;
using PrivatePtr = std::shared_ptr<TelegramClientPrivate>;

// Runs one HTTP exchange under a time limit. totalLimit: the whole exchange
// must end within limit; otherwise limit is the longest silence allowed.
QCoro::Task<Exchange> exchange(PrivatePtr d, ReplyFactory start, milliseconds limit, bool pollRequest, bool totalLimit)
{
    QNetworkReply *reply = start(*d->nam);
    if (pollRequest)
        d->pollReply = reply;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    if (totalLimit) {
        QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
            timedOut = true;
            reply->abort();
        });
        timer.start(limit);
    }
    if (!reply->isFinished()) {
        // Resumed from the event loop rather than inside finished(): stop()
        // aborts replies, and abort() emits finished() on its caller's stack.
        CompletionSignal finished;
        QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.complete(); });
        co_await finished;
    }
    timer.stop();

    Exchange result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->property(stoppedProperty).toBool()) {
        result.end = Exchange::End::stopped;
    } else if (timedOut || (reply->error() == QNetworkReply::OperationCanceledError && !status.isValid())) {
        result.end = Exchange::End::timedOut;
    } else if (status.isValid()) {
        result.httpStatus = status.toInt();
        result.body = reply->readAll();
    } else {
        result.end = Exchange::End::network;
        result.networkError = d->redact(reply->errorString());
    }
    reply->deleteLater();
    co_return result;
}

QCoro::Task<ApiAnswer> apiCall(PrivatePtr d, QString method, json params, milliseconds limit, bool pollRequest = false)
{
    const QUrl url = d->methodUrl(method);
    const QByteArray body = QByteArray::fromStdString(params.dump());
    ReplyFactory start = [url, body](QNetworkAccessManager &nam) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return nam.post(request, body);
    };
    Exchange result = co_await exchange(d, std::move(start), limit, pollRequest, true);
    co_return BotApi::interpret(std::move(method), std::move(result), limit);
}

TelegramError errorOf(const PrivatePtr &d, const ApiAnswer &answer)
{
    return TelegramError(d->redact(answer.errorText()), answer.answered() ? answer.errorCode : 0,
                         answer.tokenRejected());
}

enum class Repeat { never, whenSafe, whenTransient };

// A call of a method other than getUpdates: 429 answers wait retry_after and
// try again; other failures are tried again as repeat allows.
QCoro::Task<json> callWithRetry(PrivatePtr d, QString method, json params, Repeat repeat,
                                std::function<QNetworkReply *(QNetworkAccessManager &)> multipart = {})
{
    milliseconds backoff = d->options.initialBackoff;
    const int attempts = std::max(1, d->options.sendAttempts);
    for (int attempt = 1;; ++attempt) {
        ApiAnswer answer;
        if (multipart) {
            Exchange result = co_await exchange(d, multipart, d->options.requestTimeout, false, true);
            answer = BotApi::interpret(method, std::move(result), d->options.requestTimeout);
        } else {
            answer = co_await apiCall(d, method, params, d->options.requestTimeout);
        }
        if (answer.ok)
            co_return answer.result;
        const bool again = attempt < attempts
                           && ((answer.tooManyRequests() && repeat != Repeat::never)
                               || (repeat == Repeat::whenSafe && answer.safeToRepeat())
                               || (repeat == Repeat::whenTransient && answer.transient()));
        if (!again)
            throw errorOf(d, answer);
        const milliseconds wait = answer.tooManyRequests() ? d->retryAfterWait(answer, backoff) : backoff;
        if (!answer.tooManyRequests())
            backoff = d->backoffAfter(backoff);
        co_await QCoro::sleepFor(wait);
    }
}

// A pause of the polling loop that stop() can cut short.
QCoro::Task<> pollPause(PrivatePtr d, milliseconds wait)
{
    if (d->stopping)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    d->pollWait = &timer;
    timer.start(wait);
    co_await timer;
    d->pollWait = nullptr;
}

void dispatch(const PrivatePtr &d, const json &update)
{
    std::optional<TgMessage> message;
    std::optional<TgCallbackQuery> query;
    if (const auto it = update.find("message"); it != update.end() && it->is_object())
        message = TelegramJson::message(*it);
    else if (const auto it = update.find("callback_query"); it != update.end() && it->is_object())
        query = TelegramJson::callbackQuery(*it);
    else
        return;

    QString commandWord;
    if (message && message->text)
        commandWord = message->text->section(QLatin1Char(' '), 0, 0);

    // A handler may register further handlers; run the ones present now.
    const std::vector<Handler> handlers = d->handlers;
    for (const Handler &handler : handlers) {
        try {
            switch (handler.kind) {
            case Handler::Kind::command: {
                if (!message || commandWord.isEmpty())
                    break;
                const QString bare = QLatin1Char('/') + handler.command;
                const bool addressed = !d->botUsername.isEmpty()
                                       && commandWord.compare(bare + QLatin1Char('@') + d->botUsername, Qt::CaseInsensitive) == 0
                                       && commandWord.startsWith(bare + QLatin1Char('@'));
                if (commandWord == bare || addressed)
                    handler.onMessage(*message);
                break;
            }
            case Handler::Kind::message:
                if (message)
                    handler.onMessage(*message);
                break;
            case Handler::Kind::callbackQuery:
                if (query)
                    handler.onCallbackQuery(*query);
                break;
            }
        } catch (const std::exception &e) {
            logDetached(LogLevel::error, QStringLiteral("Bot"),
                        QStringLiteral("Update handler failed: ") + d->redact(QString::fromUtf8(e.what())));
        }
    }
}

} // namespace

TelegramClient::TelegramClient(QString token, QUrl apiServer, Options options, QObject *parent)
    : QObject(parent), d(std::make_shared<TelegramClientPrivate>())
{
    d->token = std::move(token);
    d->apiServer = std::move(apiServer);
    d->options = options;
}

TelegramClient::~TelegramClient()
{
    d->stopping = true;
    if (d->pollWait)
        d->pollWait->start(0);
    if (d->pollReply) {
        // Aborted from the event loop, so the polling coroutine does not resume
        // in the middle of this destructor.
        d->pollReply->setProperty(stoppedProperty, true);
        QTimer::singleShot(0, d->pollReply.data(), &QNetworkReply::abort);
    }
}

QString TelegramClient::redactToken(const QString &text, const QString &token)
{
    if (token.isEmpty())
        return text;
    QString result = text;
    result.replace(token, QStringLiteral("<bot-token>"));
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(token));
    if (encoded != token)
        result.replace(encoded, QStringLiteral("<bot-token>"), Qt::CaseInsensitive);
    return result;
}

QString TelegramClient::redact(const QString &text) const
{
    return d->redact(text);
}

QString TelegramClient::botUsername() const
{
    return d->botUsername;
}

bool TelegramClient::isPolling() const
{
    return d->polling;
}

qint64 TelegramClient::nextOffset() const
{
    return d->offset;
}

void TelegramClient::setNextOffset(qint64 offset)
{
    d->offset = std::max(d->offset, offset);
}

void TelegramClient::onCommand(const QString &command, MessageHandler handler)
{
    d->handlers.push_back(Handler{Handler::Kind::command, command, std::move(handler), {}});
}

void TelegramClient::onMessage(MessageHandler handler)
{
    d->handlers.push_back(Handler{Handler::Kind::message, QString(), std::move(handler), {}});
}

void TelegramClient::onCallbackQuery(CallbackQueryHandler handler)
{
    d->handlers.push_back(Handler{Handler::Kind::callbackQuery, QString(), {}, std::move(handler)});
}

QCoro::Task<> TelegramClient::startPolling()
{
    PrivatePtr d = this->d;
    QPointer<TelegramClient> self(this);
    if (d->polling)
        throw TelegramError(QStringLiteral("Polling is already running"));
    d->polling = true;
    d->stopping = false;

    const auto finish = [d, self] {
        d->polling = false;
        d->pollReply = nullptr;
        if (self)
            emit self->pollingFinished();
    };
    const auto logRetry = [d](const ApiAnswer &answer, milliseconds wait) {
        logDetached(LogLevel::warn, QStringLiteral("Bot"),
                    d->redact(answer.errorText()) + QStringLiteral("; retrying in ") + QString::number(wait.count())
                        + QStringLiteral(" ms"));
    };

    milliseconds backoff = d->options.initialBackoff;
    int conflicts = 0;
    try {
        // The bot's user name, for commands addressed as "/command@name".
        while (!d->stopping) {
            const ApiAnswer answer = co_await apiCall(d, QStringLiteral("getMe"), json::object(), d->options.requestTimeout, true);
            if (d->stopping || answer.stopped())
                break;
            if (answer.ok) {
                d->botUsername = TelegramJson::stringOf(answer.result, "username");
                break;
            }
            if (answer.tokenRejected())
                throw errorOf(d, answer);
            const milliseconds wait = answer.tooManyRequests() ? d->retryAfterWait(answer, backoff) : backoff;
            backoff = d->backoffAfter(backoff);
            logRetry(answer, wait);
            co_await pollPause(d, wait);
        }

        backoff = d->options.initialBackoff;
        const milliseconds pollLimit = milliseconds(qint64(d->options.pollTimeoutSeconds) * 1000) + d->options.requestTimeout;
        // After an answer that could not be read, the updates it named are
        // asked for one at a time, so that only the one that cannot be read is
        // passed over.
        qint64 oneByOneUpTo = -1;
        while (!d->stopping) {
            json params = {{"timeout", d->options.pollTimeoutSeconds},
                           {"allowed_updates", json::array({"message", "callback_query"})}};
            if (d->offset != 0)
                params["offset"] = d->offset;
            const bool oneByOne = oneByOneUpTo >= d->offset;
            if (oneByOne)
                params["limit"] = 1;
            const qint64 sentOffset = d->offset;
            const ApiAnswer answer = co_await apiCall(d, QStringLiteral("getUpdates"), params, pollLimit, true);
            if (d->stopping || answer.stopped())
                break;
            if (answer.ok && answer.result.is_array()) {
                d->confirmedOffset = std::max(d->confirmedOffset, sentOffset);
                backoff = d->options.initialBackoff;
                conflicts = 0;
                bool anyNew = false;
                for (const json &update : answer.result) {
                    if (d->stopping)
                        break;
                    if (!update.is_object())
                        continue;
                    const qint64 id = TelegramJson::integerOf(update, "update_id");
                    if (id != 0 && d->handedOver(id))
                        continue;
                    anyNew = true;
                    // One update that cannot be read must not hold up the
                    // ones after it: it is passed over.
                    try {
                        dispatch(d, update);
                    } catch (const std::exception &e) {
                        logDetached(LogLevel::warn, QStringLiteral("Bot"),
                                    QStringLiteral("Skipped update %1 that could not be read: ").arg(id)
                                        + d->redact(QString::fromUtf8(e.what())));
                    }
                    if (id != 0)
                        d->pass(id);
                }
                if (answer.result.empty())
                    oneByOneUpTo = -1;
                // Only updates handed over before: the server did not take the
                // offset (none follows the highest update_id), and asking again
                // at once would only get them again.
                if (!anyNew && !answer.result.empty())
                    co_await pollPause(d, d->options.initialBackoff);
                continue;
            }
            if (answer.answered() && answer.exchange.httpStatus == 200 && !answer.ok && answer.description.isEmpty()) {
                // An answer that cannot be decoded would come again and again
                // for the same offset.
                if (const qint64 last = TelegramJson::lastUpdateIdIn(answer.exchange.body); last >= d->offset) {
                    if (!oneByOne) {
                        logDetached(LogLevel::warn, QStringLiteral("Bot"),
                                    QStringLiteral("An answer up to update %1 could not be read: asking for its "
                                                   "updates one at a time")
                                        .arg(last));
                        oneByOneUpTo = last;
                        continue;
                    }
                    logDetached(LogLevel::warn, QStringLiteral("Bot"),
                                QStringLiteral("Skipped update %1: it could not be read").arg(last));
                    d->pass(last);
                    continue;
                }
            }
            if (answer.tokenRejected())
                throw errorOf(d, answer);
            if (answer.conflict() && ++conflicts >= d->options.conflictLimit)
                throw TelegramError(d->redact(answer.errorText()), answer.errorCode, true);
            milliseconds wait = backoff;
            if (answer.tooManyRequests())
                wait = d->retryAfterWait(answer, backoff);
            else
                backoff = d->backoffAfter(backoff);
            logRetry(answer, wait);
            co_await pollPause(d, wait);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

QCoro::Task<> TelegramClient::stop()
{
    PrivatePtr d = this->d;
    QPointer<TelegramClient> self(this);
    d->stopping = true;
    if (d->pollWait)
        d->pollWait->start(0);
    if (d->pollReply) {
        d->pollReply->setProperty(stoppedProperty, true);
        d->pollReply->abort();
    }
    if (d->polling && self)
        co_await qCoro(self.data(), &TelegramClient::pollingFinished, d->options.requestTimeout);

    // Tell the server which updates were handled, so that the next client
    // polling for this bot does not receive them a second time.
    if (d->offset > d->confirmedOffset) {
        const json params = {{"offset", d->offset}, {"timeout", 0}, {"limit", 1},
                             {"allowed_updates", json::array({"message", "callback_query"})}};
        const ApiAnswer answer = co_await apiCall(d, QStringLiteral("getUpdates"), params,
                                                  std::min(d->options.requestTimeout, confirmLimit));
        if (answer.ok)
            d->confirmedOffset = d->offset;
    }
}

QCoro::Task<TgUser> TelegramClient::getMe(std::optional<milliseconds> timeout)
{
    PrivatePtr d = this->d;
    const milliseconds limit = timeout.value_or(d->options.requestTimeout);
    const ApiAnswer answer = co_await apiCall(d, QStringLiteral("getMe"), json::object(), limit);
    if (!answer.ok)
        throw errorOf(d, answer);
    TgUser user = TelegramJson::user(answer.result);
    if (user.username)
        d->botUsername = *user.username;
    co_return user;
}

QCoro::Task<TgMessage> TelegramClient::sendMessage(qint64 chatId, QString text, TgSendOptions options)
{
    PrivatePtr d = this->d;
    json params = {{"chat_id", chatId}, {"text", text.toStdString()}};
    if (options.parseMode)
        params["parse_mode"] = options.parseMode->toStdString();
    if (options.inlineKeyboard)
        params["reply_markup"] = TelegramJson::keyboard(*options.inlineKeyboard);
    if (options.disableLinkPreview)
        params["link_preview_options"] = {{"is_disabled", true}};
    const json result = co_await callWithRetry(d, QStringLiteral("sendMessage"), std::move(params), Repeat::whenSafe);
    co_return TelegramJson::message(result);
}

QCoro::Task<> TelegramClient::editMessageText(qint64 chatId, qint64 messageId, QString text,
                                              std::optional<TgInlineKeyboard> keyboard)
{
    PrivatePtr d = this->d;
    json params = {{"chat_id", chatId}, {"message_id", messageId}, {"text", text.toStdString()}};
    if (keyboard)
        params["reply_markup"] = TelegramJson::keyboard(*keyboard);
    co_await callWithRetry(d, QStringLiteral("editMessageText"), std::move(params), Repeat::whenTransient);
}

QCoro::Task<> TelegramClient::deleteMessage(qint64 chatId, qint64 messageId)
{
    PrivatePtr d = this->d;
    json params = {{"chat_id", chatId}, {"message_id", messageId}};
    co_await callWithRetry(d, QStringLiteral("deleteMessage"), std::move(params), Repeat::whenTransient);
}

QCoro::Task<> TelegramClient::sendChatAction(qint64 chatId, QString action)
{
    PrivatePtr d = this->d;
    json params = {{"chat_id", chatId}, {"action", action.toStdString()}};
    co_await callWithRetry(d, QStringLiteral("sendChatAction"), std::move(params), Repeat::whenTransient);
}

QCoro::Task<TgMessage> TelegramClient::sendPhoto(qint64 chatId, QString localPath)
{
    PrivatePtr d = this->d;
    {
        QFile probe(localPath);
        if (!probe.open(QIODevice::ReadOnly))
            throw TelegramError(QStringLiteral("Cannot read photo file ") + localPath + QStringLiteral(": ") + probe.errorString());
    }
    const QUrl url = d->methodUrl(QStringLiteral("sendPhoto"));
    // Built again for every attempt: a multipart body is used up by one request.
    auto start = [url, chatId, localPath](QNetworkAccessManager &nam) -> QNetworkReply * {
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart chatPart;
        chatPart.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArrayLiteral("form-data; name=\"chat_id\""));
        chatPart.setBody(QByteArray::number(chatId));
        multipart->append(chatPart);
        auto *file = new QFile(localPath, multipart);
        file->open(QIODevice::ReadOnly);
        QHttpPart photoPart;
        photoPart.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        photoPart.setHeader(QNetworkRequest::ContentDispositionHeader,
                            QByteArrayLiteral("form-data; name=\"photo\"; filename=")
                                + quotedHeaderValue(QFileInfo(localPath).fileName()));
        photoPart.setBodyDevice(file);
        multipart->append(photoPart);
        QNetworkReply *reply = nam.post(QNetworkRequest(url), multipart);
        multipart->setParent(reply);
        return reply;
    };
    const json result = co_await callWithRetry(d, QStringLiteral("sendPhoto"), json::object(), Repeat::whenSafe, start);
    co_return TelegramJson::message(result);
}

QCoro::Task<TgFile> TelegramClient::getFile(QString fileId)
{
    PrivatePtr d = this->d;
    json params = {{"file_id", fileId.toStdString()}};
    const json result = co_await callWithRetry(d, QStringLiteral("getFile"), std::move(params), Repeat::whenTransient);
    co_return TgFile{TelegramJson::stringOf(result, "file_id"), TelegramJson::optionalString(result, "file_path")};
}

QCoro::Task<> TelegramClient::answerCallbackQuery(QString callbackQueryId, std::optional<QString> text)
{
    PrivatePtr d = this->d;
    json params = {{"callback_query_id", callbackQueryId.toStdString()}};
    if (text)
        params["text"] = text->toStdString();
    co_await callWithRetry(d, QStringLiteral("answerCallbackQuery"), std::move(params), Repeat::whenTransient);
}

QCoro::Task<TelegramClient::Download> TelegramClient::downloadFile(QString filePath)
{
    PrivatePtr d = this->d;
    const QUrl url = d->fileUrl(filePath);
    const milliseconds silence = d->options.requestTimeout;
    // Files can be large: the limit is on silence, not on the whole transfer.
    auto start = [url, silence](QNetworkAccessManager &nam) {
        QNetworkRequest request(url);
        request.setTransferTimeout(int(silence.count()));
        return nam.get(request);
    };
    Exchange result = co_await exchange(d, start, silence, false, false);
    if (result.end != Exchange::End::answered) {
        ApiAnswer answer = BotApi::interpret(QStringLiteral("File download"), std::move(result), silence);
        throw errorOf(d, answer);
    }
    co_return Download{result.httpStatus, std::move(result.body)};
}
