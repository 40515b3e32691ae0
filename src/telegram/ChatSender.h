#pragma once

#include "async/CompletionSignal.h"
#include "telegram/TelegramClient.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <QDateTime>

#include <chrono>
#include <memory>

// The one way a bot talks to its chats. It sends through whatever client the
// bot uses at the moment, so a message or status edit started before an
// automatic restart reaches the chat through the new client. While the bot
// restarts (no client for a few seconds), a send waits for the next client up
// to a limit; with the bot stopped it fails at once.
//
// Answers (deliver) are tried again across network failures for much longer,
// a laptop waking from sleep or a train leaving a tunnel: a duplicate after an
// ambiguous failure is better than an answer lost.
class ChatSender : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        std::chrono::milliseconds clientWait{std::chrono::minutes(2)};
        std::chrono::milliseconds answerRetry{std::chrono::minutes(10)};
        std::chrono::milliseconds initialBackoff{std::chrono::seconds(1)};
        std::chrono::milliseconds maxBackoff{std::chrono::seconds(30)};
    };

    explicit ChatSender(Limits limits, QObject *parent = nullptr);
    ~ChatSender() override;

    // The client in use, or null. awaitingClient: a new client is coming (an
    // automatic restart), so sends wait for it instead of failing.
    void setClient(TelegramClient *client, bool awaitingClient = false);
    TelegramClient *client() const { return _client; }
    // A client is there, or one is coming.
    bool isConnected() const { return _client || _awaitingClient; }

    // One send each (the client itself waits out rate limits and server
    // errors). Throw TelegramError, also when the bot has no client.
    QCoro::Task<TgMessage> sendMessage(qint64 chatId, QString text, TgSendOptions options = {});
    QCoro::Task<> editMessageText(qint64 chatId, qint64 messageId, QString text,
                                  std::optional<TgInlineKeyboard> keyboard = std::nullopt);
    QCoro::Task<> deleteMessage(qint64 chatId, qint64 messageId);
    QCoro::Task<> sendChatAction(qint64 chatId, QString action);
    // A draft's state is of use now or never: it fails at once without a client.
    QCoro::Task<> sendMessageDraft(qint64 chatId, qint64 draftId, TgDraft draft);
    QCoro::Task<TgMessage> sendPhoto(qint64 chatId, QString localPath);
    QCoro::Task<> answerCallbackQuery(QString callbackQueryId, std::optional<QString> text = std::nullopt);
    QCoro::Task<TgFile> getFile(QString fileId);
    QCoro::Task<TelegramClient::Download> downloadFile(QString filePath);

    // What the pieces of one answer share on their way: when it was ready,
    // and whether the chat must be told it comes late (a send of it failed, or
    // it is left over from an earlier run), which it is told once.
    struct Lateness
    {
        QDateTime readyAt;
        bool late = false;
        bool told = false;
    };

    // An answer: sent, and tried again with back-off while the network (or the
    // server) fails, up to the answer limit. Throws TelegramError when the
    // request was refused, the bot was stopped, or the limit passed. With
    // lateness, a late answer is preceded by the "Delivered late" line.
    QCoro::Task<TgMessage> deliver(qint64 chatId, QString text, TgSendOptions options = {},
                                   std::shared_ptr<Lateness> lateness = nullptr);

    // The machine woke or the network came back: answers waiting out a
    // back-off are tried again at once.
    void retryNow();

    // A failure that another try may overcome (the network, a server error,
    // a rate limit, no client yet), as against a refusal.
    static bool isWorthRetrying(const TelegramError &error);

signals:
    void clientChanged();
    // A send of an answer failed and will be tried again (or was given up).
    void answerHeldBack();

private:
    // The client to send with, waiting through a restart. Throws when none comes.
    QCoro::Task<QPointer<TelegramClient>> _awaitClient(std::chrono::milliseconds limit);

    Limits _limits;
    QPointer<TelegramClient> _client;
    bool _awaitingClient = false;
    CompletionSignal _clientChanged; // completed (and replaced) at every change
    CompletionSignal _retryNow;      // completed (and replaced) by retryNow()
};
