#include "telegram/TelegramClient.h"

// The client's state and its calls of the Bot API; the polling is in
// TelegramClientPolling.cpp.

#include "telegram/TelegramClientPrivate.h"
#include "telegram/TelegramJson.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkRequest>

using json = nlohmann::json;
using BotApi::ApiAnswer;
using BotApi::Exchange;
using std::chrono::milliseconds;
using namespace TelegramWire;

namespace {

using Handler = TelegramClientPrivate::Handler;

QByteArray quotedHeaderValue(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    escaped.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return '"' + escaped.toUtf8() + '"';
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

void TelegramClient::onGenerationStopped(GenerationStoppedHandler handler)
{
    d->handlers.push_back(Handler{Handler::Kind::generationStopped, QString(), {}, {}, std::move(handler)});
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
    if (!options.entities.isEmpty())
        params["entities"] = TelegramJson::entities(options.entities);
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

QCoro::Task<> TelegramClient::sendMessageDraft(qint64 chatId, qint64 draftId, TgDraft draft)
{
    PrivatePtr d = this->d;
    json params = {{"chat_id", chatId},
                   {"draft_id", draftId},
                   {"text", draft.text.toStdString()},
                   {"can_stop", true},
                   {"keep_on_stop", true}};
    if (!draft.entities.isEmpty())
        params["entities"] = TelegramJson::entities(draft.entities);
    co_await callWithRetry(d, QStringLiteral("sendMessageDraft"), std::move(params), Repeat::never);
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
