#include "telegram/PromptStatus.h"

#include "async/Async.h"
#include "telegram/BotContext.h"
#include "telegram/BotReporter.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatSender.h"
#include "telegram/DynamicStatusMessage.h"

#include <QScopeGuard>

#include <utility>

PromptStatus::PromptStatus(const BotContext &context, QObject *owner, qint64 chatId,
                           std::function<bool()> stillWorking)
    : chatId(chatId), _context(context), _owner(owner), _stillWorking(std::move(stillWorking))
{
}

PromptStatus::~PromptStatus()
{
    _typing.stop();
    if (_status) {
        _status->cancel();
        _status->deleteLater();
    }
}

void PromptStatus::open(Typing typing)
{
    // Typing first, so that the indicator shows up with "Thinking..." or before it.
    if (typing == Typing::now)
        _sendTyping();
    _startTyping();
    Async::startDetached(_sendThinking(), _context.reporter->failureLogger(QStringLiteral("Status message")));
}

// Started and left to itself: nothing of this is used once the action is on its way.
QCoro::Task<> PromptStatus::_sendTyping()
{
    // The indicator is a courtesy; a lost one changes nothing.
    co_await Async::failureOf(_context.sender->sendChatAction(chatId, QStringLiteral("typing")));
}

void PromptStatus::_startTyping()
{
    _typing.stop();
    _typing.setInterval(_context.environment.timings.typingInterval);
    QObject::connect(&_typing, &QTimer::timeout, &_typing, [this] {
        if (_owner && _stillWorking() && _context.sender->client())
            _sendTyping();
    });
    _typing.start();
}

QCoro::Task<> PromptStatus::_sendThinking()
{
    // Lives on past open() when the send is slow: the message may still come.
    const std::shared_ptr<PromptStatus> keep = shared_from_this();
    const auto settled = qScopeGuard([this] { _thinkingSent.complete(); });
    const Async::Attempt<TgMessage> sent = co_await Async::attempt(_context.sender->sendMessage(chatId, BotTexts::thinking));
    if (!_owner)
        co_return;
    if (!sent.value) {
        _context.reporter->log(LogLevel::warn, QStringLiteral("Status message not sent: ") + *sent.failure);
        co_return;
    }
    const BotTimings &timings = _context.environment.timings;
    _status = new DynamicStatusMessage(_context.sender, chatId, sent.value->messageId, timings.statusPhraseInterval,
                                       timings.statusActivityThrottle);
    // It came after the answer or the end of the prompt: it has nothing left to say.
    if (_removed || _ended || _stopped) {
        co_await remove();
        co_return;
    }
    if (!_earlyProgress.isEmpty())
        _status->updateProgress(std::exchange(_earlyProgress, QString()));
}

void PromptStatus::showProgress(const QString &text)
{
    if (_status)
        _status->updateProgress(text);
    else if (!_removed && !_ended && !_stopped)
        _earlyProgress = text;
}

void PromptStatus::stopTyping()
{
    _typing.stop();
}

QCoro::Task<> PromptStatus::remove()
{
    _removed = true;
    if (_status)
        co_await _status->deleteMessage();
}

void PromptStatus::end()
{
    _ended = true;
    _typing.stop();
    if (_status)
        _status->cancel();
}

void PromptStatus::markStopped()
{
    _stopped = true;
    _typing.stop();
}

QCoro::Task<> PromptStatus::sayStopped(QString text) const
{
    if (!_status || _status->isDeleted())
        co_return;
    co_await _status->finish(std::move(text));
}
