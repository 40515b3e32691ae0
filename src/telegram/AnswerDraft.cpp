#include "telegram/AnswerDraft.h"

#include "claude/StreamEventReader.h"
#include "logging/LogService.h"
#include "telegram/AnswerDrafts.h"
#include "telegram/BotContext.h"
#include "telegram/BotReporter.h"
#include "telegram/ChatSender.h"
#include "telegram/MarkdownEntities.h"
#include "telegram/TelegramText.h"

#include <algorithm>

using std::chrono::milliseconds;

namespace {

// The server will not take a draft in this chat (not a private chat, a
// server without drafts, a text it cannot show): trying again is no use.
bool isRefusal(const TelegramError &error)
{
    return error.errorCode() >= 400 && error.errorCode() < 500 && error.errorCode() != 429;
}

} // namespace

AnswerDraft::AnswerDraft(const BotContext &context, AnswerDrafts &drafts, qint64 chatId, qint64 draftId, bool active)
    : chatId(chatId), draftId(draftId), _context(context), _drafts(&drafts), _stopped(!active)
{
    _timer.setSingleShot(true);
    // Telegram's pace is a floor: a coarse timer could fire a little early.
    _timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { _sendPending(); });
}

AnswerDraft::~AnswerDraft()
{
    if (_drafts)
        _drafts->closed(chatId, this);
}

TgDraft AnswerDraft::draftOf(const QString &messageText) const
{
    // The token of this bot never reaches the chat, as in answers.
    const BotReporter &reporter = *_context.reporter;
    const BotEnvironment &environment = _context.environment;
    if (environment.formattedAnswers && environment.formattedAnswers()) {
        // Formatted as the answer will be; the end of a long text, with the
        // entities it holds (a code block whose fence scrolled away stays code).
        const FormattedText formatted = MarkdownEntities::fromMarkdown(reporter.redact(messageText));
        if (reporter.redact(formatted.text) == formatted.text) {
            const FormattedText end = formatted.slice(formatted.text.size() - maxLength, formatted.text.size());
            return TgDraft{end.text, end.entities};
        }
    }
    QString text = reporter.redact(TelegramText::stripWrappingAsterisks(messageText));
    if (text.size() > maxLength) {
        text = text.right(maxLength);
        if (text.front().isLowSurrogate())
            text.remove(0, 1);
    }
    return TgDraft{text, {}};
}

void AnswerDraft::show(const QString &messageText)
{
    if (_stopped)
        return;
    _pending = messageText;
    _schedule();
}

void AnswerDraft::stop()
{
    _stopped = true;
    _pending.reset();
    _timer.stop();
}

QCoro::Task<> AnswerDraft::close()
{
    const std::shared_ptr<AnswerDraft> keep = shared_from_this();
    stop();
    if (_drafts)
        _drafts->closed(chatId, this);
    co_await CompletionSignal::waitFor(_inFlight, _context.environment.timings.statusSendWait);
}

void AnswerDraft::_schedule()
{
    if (_stopped || !_pending || !_inFlight.isCompleted() || _timer.isActive() || !_drafts)
        return;
    _timer.start(_drafts->waitBeforeNext(chatId));
}

QCoro::Task<> AnswerDraft::_sendPending()
{
    // Lives on while its update is on its way, whatever becomes of the turn.
    const std::shared_ptr<AnswerDraft> keep = shared_from_this();
    QPointer<AnswerDrafts> drafts = _drafts;
    if (_stopped || !_pending || !drafts)
        co_return;
    const QString messageText = *std::exchange(_pending, std::nullopt);
    const TgDraft draft = draftOf(messageText);
    if (StreamEventReader::isBlank(draft.text) || draft.text == _shown)
        co_return;
    drafts->sending(chatId);
    _inFlight = CompletionSignal();
    std::optional<TelegramError> failure;
    try {
        co_await _context.sender->sendMessageDraft(chatId, draftId, draft);
    } catch (const TelegramError &error) {
        failure = error;
    } catch (const std::exception &error) {
        failure = TelegramError(QString::fromUtf8(error.what()));
    }
    _inFlight.complete();
    if (!drafts)
        co_return;
    if (!failure) {
        _shown = draft.text;
    } else if (failure->errorCode() == 429) {
        // Waited out, then the newest text goes; this one, when none came since.
        drafts->backOff(chatId, milliseconds(qint64(failure->retryAfter().value_or(1)) * 1000));
        if (!_pending)
            _pending = messageText;
    } else if (isRefusal(*failure)) {
        drafts->refuse(chatId);
        stop();
        logDetached(LogLevel::info, QStringLiteral("Bot"),
                    QStringLiteral("Message drafts are off for chat %1 until the bot restarts: ").arg(chatId)
                        + failure->text());
        co_return;
    }
    // Any other failure (the network) loses this state only: the next one is tried.
    _schedule();
}
