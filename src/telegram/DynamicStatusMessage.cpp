#include "telegram/DynamicStatusMessage.h"

#include "telegram/ChatSender.h"

#include <array>

namespace {

struct Phrase
{
    qint64 fromSeconds;
    const char *text;
};

const std::array<Phrase, 8> phraseSchedule{{
    {0, "Thinking..."},
    {5, "Working on it..."},
    {15, "Still working..."},
    {30, "This might take a moment..."},
    {60, "Processing... complex task!"},
    {120, "Still at it... hang tight!"},
    {300, "This is taking a while..."},
    {600, "This is taking very long. If it seems unreasonable for your request, you can send /cancel"},
}};

// The phrase interval the schedule's seconds are written for.
constexpr std::chrono::milliseconds productPhraseInterval = std::chrono::seconds(5);

} // namespace

DynamicStatusMessage::DynamicStatusMessage(ChatSender *sender, qint64 chatId, qint64 messageId,
                                           std::chrono::milliseconds phraseInterval,
                                           std::chrono::milliseconds activityThrottle, QObject *parent)
    : QObject(parent)
    , chatId(chatId)
    , messageId(messageId)
    , sender(sender)
    , _phraseInterval(phraseInterval)
    , _activityThrottle(activityThrottle)
{
    _startTime.start();
    _lastEditAt.start();

    _progressTimer.setSingleShot(true);
    _progressTimer.setTimerType(Qt::PreciseTimer);
    connect(&_progressTimer, &QTimer::timeout, this, [this] { _flushProgress(); });

    _startUpdating();
}

QString DynamicStatusMessage::phraseAt(qint64 elapsedSeconds)
{
    const char *text = phraseSchedule.front().text;
    for (const Phrase &phrase : phraseSchedule) {
        if (phrase.fromSeconds > elapsedSeconds)
            break;
        text = phrase.text;
    }
    return QString::fromUtf8(text);
}

QString DynamicStatusMessage::activityPrefix()
{
    return QStringLiteral("💭 Working…\n└ ");
}

void DynamicStatusMessage::_startUpdating()
{
    _updateTimer.setTimerType(Qt::PreciseTimer);
    _updateTimer.setInterval(_phraseInterval);
    connect(&_updateTimer, &QTimer::timeout, this, [this] { _updateMessage(); });
    _updateTimer.start();
}

qint64 DynamicStatusMessage::_elapsedScheduleSeconds() const
{
    // Whole schedule seconds: real time scaled by how much shorter (or longer)
    // this message's phrase interval is than the product's.
    const qint64 elapsedNs = _startTime.nsecsElapsed();
    const qint64 intervalNs = std::chrono::nanoseconds(_phraseInterval).count();
    if (intervalNs <= 0)
        return 0;
    const long double seconds = static_cast<long double>(elapsedNs) / intervalNs
                                * std::chrono::duration<long double>(productPhraseInterval).count();
    return static_cast<qint64>(seconds);
}

QCoro::Task<> DynamicStatusMessage::_updateMessage()
{
    if (_stopped || _hasProgress)
        co_return;
    const QString text = phraseAt(_elapsedScheduleSeconds());
    if (text == _lastText)
        co_return;
    _lastText = text;
    _lastEditAt.start();
    co_await _edit(text);
}

void DynamicStatusMessage::updateProgress(QString text)
{
    if (_stopped || _deleted)
        return;
    text = text.trimmed();
    if (text.isEmpty() || text == _lastText)
        return;
    _hasProgress = true;
    _pendingProgress = text;

    const auto since = std::chrono::milliseconds(_lastEditAt.elapsed());
    if (since < _activityThrottle) {
        if (!_progressTimer.isActive())
            _progressTimer.start(_activityThrottle - since);
    } else {
        _flushProgress();
    }
}

QCoro::Task<> DynamicStatusMessage::_flushProgress()
{
    _progressTimer.stop();
    if (!_pendingProgress || _stopped || _deleted || *_pendingProgress == _lastText)
        co_return;
    _lastText = *_pendingProgress;
    _pendingProgress.reset();
    _lastEditAt.start();
    co_await _edit(activityPrefix() + _lastText);
}

// Nothing touches this after the await: the message may be gone by then.
QCoro::Task<> DynamicStatusMessage::_edit(QString text)
{
    const QPointer<ChatSender> to = sender;
    if (!to)
        co_return;
    try {
        co_await to->editMessageText(chatId, messageId, text);
    } catch (...) {
        // A failed edit only leaves an older text on screen; the run goes on.
    }
}

void DynamicStatusMessage::cancel()
{
    _stopped = true;
    _updateTimer.stop();
    _progressTimer.stop();
}

QCoro::Task<> DynamicStatusMessage::finish(QString text)
{
    cancel();
    if (text == _lastText)
        co_return;
    _lastText = text;
    co_await _edit(std::move(text));
}

QCoro::Task<> DynamicStatusMessage::deleteMessage()
{
    _stopped = true;
    _deleted = true;
    _updateTimer.stop();
    _progressTimer.stop();
    const QPointer<ChatSender> to = sender;
    if (!to)
        co_return;
    const qint64 chat = chatId;
    const qint64 message = messageId;
    try {
        co_await to->deleteMessage(chat, message);
    } catch (...) {
        // The message may be gone already or too old to delete; either way
        // the caller goes on to show its answer.
    }
}
