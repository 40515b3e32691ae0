#include "telegram/UsageLimitHolds.h"

#include "telegram/BotReporter.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatSender.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>

using std::chrono::milliseconds;

namespace {

const QString buttonPrefix = QStringLiteral("l|");
// Notices whose buttons still work; older offers are forgotten.
constexpr qsizetype maxOffers = 32;
// The longest wait of the timer: the wall clock is looked at again after it.
constexpr qint64 longestWaitMs = 60 * 1000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

UsageLimitHolds::UsageLimitHolds(const BotContext &context, QString filePath, QObject *parent)
    : QObject(parent), filePath(std::move(filePath)), _context(context)
{
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &UsageLimitHolds::_runDue);
}

QString UsageLimitHolds::offer(qint64 chatId, const QString &prompt, bool media, qint64 resetsAt)
{
    const QString key = QString::number(++_lastKey, 36);
    _offers.insert(key, Offer{chatId, prompt, media, resetsAt});
    _offerOrder.append(key);
    while (_offerOrder.size() > maxOffers)
        _offers.remove(_offerOrder.takeFirst());
    return buttonPrefix + key;
}

bool UsageLimitHolds::isButtonData(const QString &data)
{
    return data.startsWith(buttonPrefix);
}

QCoro::Task<> UsageLimitHolds::handleButton(qint64 chatId, TgCallbackQuery query)
{
    QPointer<UsageLimitHolds> self(this);
    const QString key = query.data.value_or(QString()).mid(buttonPrefix.size());
    const auto found = _offers.constFind(key);
    // Bound to the notice's chat: data from elsewhere hold nothing.
    if (found == _offers.constEnd() || found->chatId != chatId) {
        co_await _context.sender->answerCallbackQuery(query.id, BotTexts::limitHoldExpired);
        co_return;
    }
    // A second press on the same notice (or one on a hold already sent) makes no second hold.
    if (found->pressed) {
        co_await _context.sender->answerCallbackQuery(
            query.id, isHeld(chatId) ? BotTexts::limitHoldAccepted : BotTexts::limitHoldExpired);
        co_return;
    }
    const Offer offer = *found;
    _offers[key].pressed = true;
    LimitHold hold{chatId, offer.prompt, offer.media, offer.resetsAt,
                   std::max(nowMs(), offer.resetsAt * 1000 + qint64(_context.environment.timings.limitResumeDelay.count()))};
    _holds.removeIf([chatId](const LimitHold &held) { return held.chatId == chatId; });
    _holds.append(hold);
    _save();
    _arm();
    _context.reporter->report(QStringLiteral("Holding the message until the usage limit resets"));
    co_await _context.sender->answerCallbackQuery(query.id, BotTexts::limitHoldAccepted);
    if (!self)
        co_return;
    const BotTexts::TimedText held = BotTexts::limitHeld((hold.resumeAtMs + 999) / 1000);
    TgSendOptions options;
    options.entities = {held.time};
    co_await _context.sender->deliver(chatId, held.text, options);
}

bool UsageLimitHolds::isHeld(qint64 chatId) const
{
    return std::any_of(_holds.cbegin(), _holds.cend(), [chatId](const LimitHold &hold) { return hold.chatId == chatId; });
}

bool UsageLimitHolds::drop(qint64 chatId)
{
    if (_holds.removeIf([chatId](const LimitHold &hold) { return hold.chatId == chatId; }) == 0)
        return false;
    _context.reporter->report(QStringLiteral("Dropped the message held for the usage limit"));
    _save();
    _arm();
    return true;
}

void UsageLimitHolds::start()
{
    _running = true;
    if (!filePath.isEmpty()) {
        const LimitHoldFile::Loaded loaded = LimitHoldFile::read(filePath);
        if (!loaded.problem.isEmpty())
            _context.reporter->log(LogLevel::warn, loaded.problem);
        // What this bot held before it stopped, and what it held meanwhile.
        for (const LimitHold &hold : loaded.holds) {
            if (!isHeld(hold.chatId))
                _holds.append(hold);
        }
    }
    _arm();
}

void UsageLimitHolds::stop()
{
    _running = false;
    _timer.stop();
}

void UsageLimitHolds::_save()
{
    if (filePath.isEmpty())
        return;
    if (const std::optional<QString> failure = LimitHoldFile::write(filePath, _holds))
        _context.reporter->log(LogLevel::error, QStringLiteral("Held prompts not saved: ") + *failure);
}

void UsageLimitHolds::_arm()
{
    _timer.stop();
    if (!_running || _holds.isEmpty())
        return;
    qint64 next = _holds.first().resumeAtMs;
    for (const LimitHold &hold : std::as_const(_holds))
        next = std::min(next, hold.resumeAtMs);
    _timer.start(int(std::clamp<qint64>(next - nowMs(), 0, longestWaitMs)));
}

void UsageLimitHolds::_runDue()
{
    const qint64 now = nowMs();
    const qint64 retryMs = _context.environment.timings.limitBusyRetry.count();
    bool changed = false;
    const QList<LimitHold> holds = _holds;
    for (const LimitHold &hold : holds) {
        if (hold.resumeAtMs > now)
            continue;
        if (onDue && !onDue(hold)) {
            // The bot is busy: the hold waits a little and tries again.
            for (LimitHold &waiting : _holds) {
                if (waiting.chatId == hold.chatId)
                    waiting.resumeAtMs = now + retryMs;
            }
            continue;
        }
        _holds.removeIf([&hold](const LimitHold &held) { return held.chatId == hold.chatId; });
        changed = true;
    }
    if (changed)
        _save();
    _arm();
}
