#include "telegram/TelegramClientPrivate.h"

#include "logging/LogService.h"
#include "telegram/TelegramJson.h"

#include <QCoroSignal>
#include <QCoroTimer>

using json = nlohmann::json;
using BotApi::ApiAnswer;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using namespace TelegramWire;

// Long polling: getUpdates in a loop, each update handed to the handlers
// once, and the offset confirmed when polling stops.

namespace {

using Handler = TelegramClientPrivate::Handler;

// How long stop() spends telling the server which updates were handled.
constexpr milliseconds confirmLimit = 3s;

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

// What ended a request of the polling loop, if not its answer: stop() ends
// the loop; pollAgain() only the request, which is asked again at once.
enum class Interruption { none, stopped, askAgain };

Interruption interruptionOf(const PrivatePtr &d, const ApiAnswer &answer, milliseconds &backoff)
{
    if (d->stopping)
        return Interruption::stopped;
    if (!answer.stopped())
        return Interruption::none;
    if (!std::exchange(d->pollAgain, false))
        return Interruption::stopped;
    backoff = d->options.initialBackoff;
    return Interruption::askAgain;
}

// Ends the polling loop's wait, or its request in flight as stopped by us.
void interruptPolling(const PrivatePtr &d)
{
    if (d->pollWait)
        d->pollWait->start(0);
    if (d->pollReply) {
        d->pollReply->setProperty(stoppedProperty, true);
        d->pollReply->abort();
    }
}

void dispatch(const PrivatePtr &d, const json &update)
{
    std::optional<TgMessage> message;
    std::optional<TgCallbackQuery> query;
    std::optional<TgGenerationStopped> stopped;
    if (const auto it = update.find("message"); it != update.end() && it->is_object())
        message = TelegramJson::message(*it);
    else if (const auto it = update.find("callback_query"); it != update.end() && it->is_object())
        query = TelegramJson::callbackQuery(*it);
    else if (const auto it = update.find("stopped_message_generation"); it != update.end() && it->is_object())
        stopped = TelegramJson::generationStopped(*it);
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
            case Handler::Kind::generationStopped:
                if (stopped)
                    handler.onGenerationStopped(*stopped);
                break;
            }
        } catch (const std::exception &e) {
            logDetached(LogLevel::error, QStringLiteral("Bot"),
                        QStringLiteral("Update handler failed: ") + d->redact(QString::fromUtf8(e.what())));
        }
    }
}

} // namespace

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
            d->pollAgain = false;
            const ApiAnswer answer = co_await apiCall(d, QStringLiteral("getMe"), json::object(), d->options.requestTimeout, true);
            const Interruption interruption = interruptionOf(d, answer, backoff);
            if (interruption == Interruption::stopped)
                break;
            if (interruption == Interruption::askAgain)
                continue;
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
            if (std::exchange(d->pollAgain, false))
                backoff = d->options.initialBackoff;
        }

        backoff = d->options.initialBackoff;
        const milliseconds pollLimit = milliseconds(qint64(d->options.pollTimeoutSeconds) * 1000) + d->options.requestTimeout;
        // After an answer that could not be read, the updates it named are
        // asked for one at a time, so that only the one that cannot be read is
        // passed over.
        qint64 oneByOneUpTo = -1;
        while (!d->stopping) {
            json params = {{"timeout", d->options.pollTimeoutSeconds}, {"allowed_updates", allowedUpdates}};
            if (d->offset != 0)
                params["offset"] = d->offset;
            const bool oneByOne = oneByOneUpTo >= d->offset;
            if (oneByOne)
                params["limit"] = 1;
            const qint64 sentOffset = d->offset;
            d->pollAgain = false;
            const ApiAnswer answer = co_await apiCall(d, QStringLiteral("getUpdates"), params, pollLimit, true);
            const Interruption interruption = interruptionOf(d, answer, backoff);
            if (interruption == Interruption::stopped)
                break;
            if (interruption == Interruption::askAgain)
                continue;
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
            if (std::exchange(d->pollAgain, false))
                backoff = d->options.initialBackoff;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TelegramClient::pollAgain()
{
    if (!d->polling || d->stopping)
        return;
    d->pollAgain = true;
    interruptPolling(d);
}

QCoro::Task<> TelegramClient::stop()
{
    PrivatePtr d = this->d;
    QPointer<TelegramClient> self(this);
    d->stopping = true;
    interruptPolling(d);
    if (d->polling && self)
        co_await qCoro(self.data(), &TelegramClient::pollingFinished, d->options.requestTimeout);

    // Tell the server which updates were handled, so that the next client
    // polling for this bot does not receive them a second time.
    if (d->offset > d->confirmedOffset) {
        const json params = {{"offset", d->offset}, {"timeout", 0}, {"limit", 1},
                             {"allowed_updates", allowedUpdates}};
        const ApiAnswer answer = co_await apiCall(d, QStringLiteral("getUpdates"), params,
                                                  std::min(d->options.requestTimeout, confirmLimit));
        if (answer.ok)
            d->confirmedOffset = d->offset;
    }
}
