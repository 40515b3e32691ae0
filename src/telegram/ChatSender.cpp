#include "telegram/ChatSender.h"

#include "telegram/BotTexts.h"

#include <QCoroTimer>
#include <QElapsedTimer>

#include <algorithm>

using std::chrono::milliseconds;

namespace {

TelegramError notConnected()
{
    return TelegramError(QStringLiteral("The Telegram client is not connected"));
}

} // namespace

// Worth another try of an answer: the request may not have reached Telegram,
// or Telegram could not take it just now. A refusal (400, 403) is final.
bool ChatSender::isWorthRetrying(const TelegramError &error)
{
    return !error.isFatal()
           && (error.errorCode() == 0 || error.errorCode() == 429 || error.errorCode() >= 500);
}

void ChatSender::retryNow()
{
    std::exchange(_retryNow, CompletionSignal()).complete();
}

ChatSender::ChatSender(Limits limits, QObject *parent) : QObject(parent), _limits(limits) {}

ChatSender::~ChatSender()
{
    // Sends waiting for a client wake up, find the bot gone and give up.
    _clientChanged.complete();
    _retryNow.complete();
}

void ChatSender::setClient(TelegramClient *client, bool awaitingClient)
{
    _client = client;
    _awaitingClient = !client && awaitingClient;
    std::exchange(_clientChanged, CompletionSignal()).complete();
    emit clientChanged();
}

QCoro::Task<QPointer<TelegramClient>> ChatSender::_awaitClient(milliseconds limit)
{
    QPointer<ChatSender> self(this);
    QElapsedTimer waited;
    waited.start();
    while (self && !self->_client && self->_awaitingClient) {
        const milliseconds left = limit - milliseconds(waited.elapsed());
        if (left <= milliseconds(0))
            break;
        co_await CompletionSignal::waitFor(self->_clientChanged, left);
    }
    if (!self || !self->_client)
        throw notConnected();
    // A copy: QCoro 0.8 moves from what co_return names, and this is a member.
    co_return QPointer<TelegramClient>(self->_client);
}

QCoro::Task<TgMessage> ChatSender::sendMessage(qint64 chatId, QString text, TgSendOptions options)
{
    const QPointer<TelegramClient> client = co_await _awaitClient(_limits.clientWait);
    co_return co_await client->sendMessage(chatId, std::move(text), std::move(options));
}

QCoro::Task<> ChatSender::editMessageText(qint64 chatId, qint64 messageId, QString text,
                                          std::optional<TgInlineKeyboard> keyboard)
{
    const QPointer<TelegramClient> client = co_await _awaitClient(_limits.clientWait);
    co_await client->editMessageText(chatId, messageId, std::move(text), std::move(keyboard));
}

QCoro::Task<> ChatSender::deleteMessage(qint64 chatId, qint64 messageId)
{
    const QPointer<TelegramClient> client = co_await _awaitClient(_limits.clientWait);
    co_await client->deleteMessage(chatId, messageId);
}

QCoro::Task<> ChatSender::sendChatAction(qint64 chatId, QString action)
{
    const QPointer<TelegramClient> client = co_await _awaitClient(_limits.clientWait);
    co_await client->sendChatAction(chatId, std::move(action));
}

QCoro::Task<> ChatSender::sendMessageDraft(qint64 chatId, qint64 draftId, TgDraft draft)
{
    const QPointer<TelegramClient> client = co_await _awaitClient(milliseconds(0));
    co_await client->sendMessageDraft(chatId, draftId, std::move(draft));
}

QCoro::Task<TgMessage> ChatSender::sendPhoto(qint64 chatId, QString localPath)
{
    const QPointer<TelegramClient> client = co_await _awaitClient(_limits.clientWait);
    co_return co_await client->sendPhoto(chatId, std::move(localPath));
}

QCoro::Task<> ChatSender::answerCallbackQuery(QString callbackQueryId, std::optional<QString> text)
{
    const QPointer<TelegramClient> client = co_await _awaitClient(_limits.clientWait);
    co_await client->answerCallbackQuery(std::move(callbackQueryId), std::move(text));
}

QCoro::Task<TgFile> ChatSender::getFile(QString fileId)
{
    const QPointer<TelegramClient> client = co_await _awaitClient(_limits.clientWait);
    co_return co_await client->getFile(std::move(fileId));
}

QCoro::Task<TelegramClient::Download> ChatSender::downloadFile(QString filePath)
{
    const QPointer<TelegramClient> client = co_await _awaitClient(_limits.clientWait);
    co_return co_await client->downloadFile(std::move(filePath));
}

QCoro::Task<TgMessage> ChatSender::deliver(qint64 chatId, QString text, TgSendOptions options,
                                           std::shared_ptr<Lateness> lateness)
{
    QPointer<ChatSender> self(this);
    const Limits limits = _limits;
    QElapsedTimer elapsed;
    elapsed.start();
    milliseconds backoff = limits.initialBackoff;
    for (;;) {
        const milliseconds left = limits.answerRetry - milliseconds(elapsed.elapsed());
        if (!self)
            throw notConnected();
        const QPointer<TelegramClient> client =
            co_await self->_awaitClient(std::max(milliseconds(0), std::min(left, limits.clientWait)));
        std::optional<TelegramError> failure;
        try {
            if (lateness && lateness->late && !lateness->told) {
                co_await client->sendMessage(chatId, BotTexts::deliveredLate(lateness->readyAt));
                lateness->told = true;
            }
            co_return co_await client->sendMessage(chatId, text, options);
        } catch (const TelegramError &error) {
            failure = error;
        }
        if (!self)
            throw *failure;
        if (lateness)
            lateness->late = true;
        emit self->answerHeldBack();
        if (!isWorthRetrying(*failure) || milliseconds(elapsed.elapsed()) + backoff > limits.answerRetry)
            throw *failure;
        const bool woken = co_await CompletionSignal::waitFor(self->_retryNow, backoff);
        backoff = woken ? limits.initialBackoff : std::min(backoff * 2, limits.maxBackoff);
    }
}
