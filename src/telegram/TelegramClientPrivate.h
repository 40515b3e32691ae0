#pragma once

// What a TelegramClient shares with its requests in flight, and the one HTTP
// exchange under every Bot API call. For the client's own files only: its
// calls (TelegramClient.cpp) and its polling (TelegramClientPolling.cpp).

#include "telegram/BotApiAnswer.h"
#include "telegram/TelegramClient.h"
#include "telegram/TelegramText.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// The updates getUpdates asks for: messages, button presses, and the Stop
// button of message drafts (which Telegram sends only when asked).
inline const nlohmann::json allowedUpdates = nlohmann::json::array({"message", "callback_query", "stopped_message_generation"});

// Set on a reply that stop() aborted, so its end is not taken for a time-out.
inline constexpr const char *stoppedProperty = "pvStoppedByClient";

struct TelegramClientPrivate
{
    struct Handler
    {
        enum class Kind { command, message, callbackQuery, generationStopped };
        Kind kind;
        QString command;
        TelegramClient::MessageHandler onMessage;
        TelegramClient::CallbackQueryHandler onCallbackQuery;
        TelegramClient::GenerationStoppedHandler onGenerationStopped = {};
    };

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
    bool pollAgain = false; // pollAgain() ended the request in flight or the wait
    QPointer<QNetworkReply> pollReply;
    QPointer<QTimer> pollWait;

    ~TelegramClientPrivate() { nam->deleteLater(); }

    QString redact(const QString &text) const { return TelegramText::redactToken(text, token); }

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

    std::chrono::milliseconds backoffAfter(std::chrono::milliseconds current) const { return std::min(current * 2, options.maxBackoff); }
    std::chrono::milliseconds retryAfterWait(const BotApi::ApiAnswer &answer, std::chrono::milliseconds fallback) const
    {
        if (!answer.retryAfter)
            return fallback;
        return std::clamp(std::chrono::milliseconds(qint64(*answer.retryAfter) * 1000), std::chrono::milliseconds(0), options.maxRetryAfter);
    }
};

namespace TelegramWire {

using PrivatePtr = std::shared_ptr<TelegramClientPrivate>;
using ReplyFactory = std::function<QNetworkReply *(QNetworkAccessManager &)>;

// Runs one HTTP exchange under a time limit. totalLimit: the whole exchange
// must end within limit; otherwise limit is the longest silence allowed.
QCoro::Task<BotApi::Exchange> exchange(PrivatePtr d, ReplyFactory start, std::chrono::milliseconds limit,
                                       bool pollRequest, bool totalLimit);
// One call of method, judged.
QCoro::Task<BotApi::ApiAnswer> apiCall(PrivatePtr d, QString method, nlohmann::json params,
                                       std::chrono::milliseconds limit, bool pollRequest = false);
// The failure an answer stands for, without the token.
TelegramError errorOf(const PrivatePtr &d, const BotApi::ApiAnswer &answer);

} // namespace TelegramWire
