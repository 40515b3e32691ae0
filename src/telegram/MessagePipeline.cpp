#include "telegram/MessagePipeline.h"

#include "async/Async.h"
#include "claude/ClaudeErrorText.h"
#include "claude/ClaudeSpawner.h"
#include "claude/InteractiveClaudeSession.h"
#include "claude/PlanFiles.h"
#include "claude/SessionFiles.h"
#include "claude/StreamEventReader.h"
#include "telegram/AnswerDraft.h"
#include "telegram/AnswerDrafts.h"
#include "telegram/BotReporter.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatSender.h"
#include "telegram/ChatStates.h"
#include "telegram/PromptStatus.h"
#include "telegram/ResponseSender.h"
#include "telegram/TelegramText.h"
#include "telegram/UsageLimitHolds.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

using std::chrono::milliseconds;

namespace {

const QString claudeTag = QStringLiteral("Claude");

} // namespace

MessagePipeline::MessagePipeline(const BotContext &context, ChatStates &chats, ClaudeSpawner &claude,
                                 UsageLimitHolds &holds, QObject *parent)
    : QObject(parent), _context(context), _chats(chats), _claude(claude), _holds(holds),
      _responses(new ResponseSender(context, this)), _drafts(new AnswerDrafts(context, this))
{
}

MessagePipeline::~MessagePipeline() = default;

// ---- where prompts come from

QCoro::Task<> MessagePipeline::handleText(qint64 chatId, QString text)
{
    if (!_chats.claimProcessing()) {
        co_await _context.sender->sendMessage(chatId, BotTexts::busyNotice);
        co_return;
    }
    co_await _runClaimed(_promptFor(chatId, std::move(text), Source::text), std::nullopt);
}

bool MessagePipeline::resumeHeld(const LimitHold &hold)
{
    if (!_chats.claimProcessing())
        return false;
    _context.reporter->report(QStringLiteral("Usage limit reset: sending the held message again"));
    Prompt prompt = _promptFor(hold.chatId, hold.prompt, hold.media ? Source::media : Source::text);
    Async::startDetached(_runClaimed(std::move(prompt), BotTexts::limitHoldResuming),
                         _context.reporter->failureLogger(QStringLiteral("Held message")));
    return true;
}

MessagePipeline::Prompt MessagePipeline::_promptFor(qint64 chatId, QString text, Source source) const
{
    Prompt prompt{chatId, std::move(text), source, std::nullopt};
    // Media never go to the interactive session: the chosen session, else the most recent one.
    if (const std::optional<SessionId> chosen = _chats.selectedSession(chatId))
        prompt.oneShot = Conversation::resume(*chosen);
    else if (source == Source::media)
        prompt.oneShot = Conversation::mostRecent();
    return prompt;
}

QCoro::Task<> MessagePipeline::_runClaimed(Prompt prompt, std::optional<QString> announcement)
{
    QPointer<MessagePipeline> self(this);
    const qint64 chatId = prompt.chatId;
    std::optional<QString> failure;
    {
        // The claim is this handler's until its run is over, however it ends;
        // the failure notice below may take long to get through and holds nothing.
        const auto releaseClaim = qScopeGuard([self] {
            if (self)
                self->_chats.releaseProcessing();
        });
        if (announcement) {
            // Said before the run; a word lost on the way holds nothing back.
            co_await Async::failureOf(_context.sender->deliver(chatId, *announcement));
            if (!self)
                co_return;
        }
        failure = co_await Async::failureOf(_run(std::move(prompt)));
    }
    if (self && failure)
        co_await reportFailure(chatId, *failure, QStringLiteral("MessagePipeline::handleText"));
}

QCoro::Task<> MessagePipeline::reportFailure(qint64 chatId, QString error, QString where)
{
    const BotReporter &reporter = *_context.reporter;
    reporter.report(QStringLiteral("Error handling message: ") + error);
    reporter.exception(error, where);
    // Tried again across network failures, as answers are: the user must learn
    // that the message was not handled.
    co_await Async::failureOf(_context.sender->deliver(chatId, BotTexts::failureNotice));
}

QCoro::Task<> MessagePipeline::_handleMessageWithImages(qint64 chatId, QString text, QStringList imagePaths)
{
    if (!_context.sender->isConnected())
        co_return;
    if (!_chats.claimProcessing()) {
        co_await _context.sender->sendMessage(chatId, BotTexts::busyNotice);
        co_return;
    }
    QPointer<MessagePipeline> self(this);
    const auto releaseClaim = qScopeGuard([self] {
        if (self)
            self->_chats.releaseProcessing();
    });

    QStringList imageLines;
    for (const QString &path : std::as_const(imagePaths))
        imageLines << QStringLiteral("[Image: ") + path + QLatin1Char(']');
    co_await _run(_promptFor(chatId, text + QStringLiteral("\n\n") + imageLines.join(QLatin1Char('\n')), Source::media));
}

QCoro::Task<> MessagePipeline::_handleSessionSelection(qint64 chatId, Conversation choice)
{
    const std::optional<QString> held = _chats.takeHeldPrompt(chatId);
    if (!held) {
        co_await _context.sender->sendMessage(chatId, BotTexts::noPendingNotice);
        co_return;
    }
    const BotReporter &reporter = *_context.reporter;
    const std::optional<SessionId> &session = choice.session();
    reporter.report(QStringLiteral("Session selected: ") + (session ? session->text() : QStringLiteral("new")));
    if (session) {
        _chats.selectSession(chatId, *session);
        reporter.report(QStringLiteral("Stored session selection: ") + session->text());
    } else {
        _chats.clearSelectedSession(chatId);
        reporter.report(QStringLiteral("Cleared session selection (starting fresh)"));
    }
    Prompt prompt{chatId, *held, Source::heldPrompt, std::move(choice)};
    co_await _run(std::move(prompt));
}

// ---- the way of every prompt

QCoro::Task<> MessagePipeline::_run(Prompt prompt)
{
    QPointer<MessagePipeline> self(this);
    ChatStates *chats = &_chats;
    const auto status =
        std::make_shared<PromptStatus>(_context, this, prompt.chatId, [chats] { return chats->isBusy(); });
    _inWork.removeIf([](const std::weak_ptr<PromptStatus> &open) { return open.expired(); });
    _inWork.append(status);
    // However the prompt ends, nothing of it goes on typing or editing.
    const auto endStatus = qScopeGuard([status] { status->end(); });

    // A media prompt's intake has shown typing while it downloaded.
    const PromptStatus::Typing typing = prompt.source == Source::media ? PromptStatus::Typing::later
                                                                       : PromptStatus::Typing::now;
    status->open(typing);
    _announce(prompt);
    const RunOutcome outcome = co_await _runClaude(prompt, status);
    if (!self)
        co_return;
    status->stopTyping();
    _logClaudeResult(prompt, outcome);
    co_await _show(prompt, status, outcome);
    // A one-shot run changed the folder's conversation behind the chats'
    // interactive processes: they are stopped, so the next text reads it anew.
    if (self && prompt.oneShot)
        co_await _chats.stopIdleInteractiveProcesses();
}

void MessagePipeline::_announce(const Prompt &prompt) const
{
    const BotReporter &reporter = *_context.reporter;
    switch (prompt.source) {
    case Source::text:
        if (prompt.oneShot)
            reporter.report(QStringLiteral("Using selected session: ") + prompt.oneShot->session()->text());
        else
            reporter.report(QStringLiteral("Using interactive session"));
        break;
    case Source::media:
        break;
    case Source::heldPrompt: {
        const std::optional<SessionId> &session = prompt.oneShot->session();
        const QString starting =
            session ? QStringLiteral("Resuming session: ") + session->text() : QStringLiteral("Starting fresh session");
        reporter.report(starting);
        reporter.log(LogLevel::info, starting, claudeTag);
        break;
    }
    }
}

QCoro::Task<RunOutcome> MessagePipeline::_runClaude(Prompt prompt, std::shared_ptr<PromptStatus> status)
{
    QPointer<MessagePipeline> self(this);
    // The text being written shows in the chat's draft until the answer replaces it.
    const std::shared_ptr<AnswerDraft> draft = _drafts->open(prompt.chatId);
    // Activity lines quote what claude reads and runs, which may name the token.
    RunProgress progress = [self, status, draft](const RunEvent &event) {
        if (self && event.kind == RunEvent::Kind::activity)
            status->showProgress(self->_context.reporter->redact(event.text));
        else if (self && event.kind == RunEvent::Kind::text)
            draft->show(event.text);
    };
    RunOutcome outcome;
    if (!prompt.oneShot) {
        // Kept alive by the chat's state for the life of the service, and by this run.
        const std::shared_ptr<InteractiveClaudeSession> session = _chats.interactiveFor(prompt.chatId);
        outcome = co_await session->send(prompt.text, std::move(progress));
    } else {
        OneShotRequest request{_context.projectPath, prompt.text, *prompt.oneShot, _context.skipPermissions};
        outcome = co_await _claude.run(std::move(request), std::move(progress));
    }
    co_await draft->close();
    co_return outcome;
}

QCoro::Task<> MessagePipeline::_show(Prompt prompt, std::shared_ptr<PromptStatus> status, RunOutcome outcome)
{
    // A prompt whose bot stopped says so in its status message (stopRuns),
    // and nothing else reaches the chat.
    if (status->isStopped())
        co_return;
    // The status message goes as the outcome is shown, side by side, and so
    // it does after /cancel, whose reply is all a cancelled prompt gets: the
    // deletion is sent first, and nothing waits for its answer (nor for the
    // ID of a "Thinking..." still on its way, which is deleted when it comes).
    QCoro::Task<> removal = status->remove();
    co_await _showOutcome(std::move(prompt), std::move(outcome));
    co_await std::move(removal);
}

QCoro::Task<> MessagePipeline::_showOutcome(Prompt prompt, RunOutcome outcome)
{
    QPointer<MessagePipeline> self(this);
    if (const std::optional<std::optional<qint64>> limit = _limitReached(prompt, outcome)) {
        co_await _showLimit(prompt, *limit);
        co_return;
    }
    switch (outcome.kind) {
    case RunOutcome::Kind::answer:
        co_await _showAnswer(prompt, BotTexts::withDenialNote(outcome.answer, outcome.deniedTools), outcome.rateLimit);
        break;
    case RunOutcome::Kind::error:
        for (const QString &error : std::as_const(outcome.errors)) {
            if (!self)
                co_return;
            co_await _showError(prompt, error);
        }
        break;
    case RunOutcome::Kind::noOutput:
        co_await _handleNoOutput(prompt.chatId);
        break;
    case RunOutcome::Kind::cancelled:
        break;
    }
}

// A held prompt's run shows what it gets: its prompt came back from the
// session picker, and a full context must not open the picker again.
QCoro::Task<> MessagePipeline::_showAnswer(Prompt prompt, QString answer, std::optional<RateLimitReading> rateLimit)
{
    const bool sorted = prompt.source != Source::heldPrompt;
    if (sorted && ClaudeErrorText::isContextFullError(answer)) {
        co_await _handleContextFull(prompt.chatId, prompt.text);
    } else if (sorted && ClaudeErrorText::isRateLimitError(answer)) {
        co_await _context.sender->deliver(prompt.chatId, BotTexts::rateLimitNotice);
    } else {
        // Close to a limit, the answer says so at its end, with the reset.
        std::optional<BotTexts::TimedText> warning;
        if (rateLimit && rateLimit->nearLimit())
            warning = BotTexts::usageWarning(*rateLimit->utilization, rateLimit->windowName(), *rateLimit->resetsAt);
        co_await _responses->_sendResponse(prompt.chatId, answer, warning);
    }
}

std::optional<std::optional<qint64>> MessagePipeline::_limitReached(const Prompt &prompt, const RunOutcome &outcome)
{
    // A held prompt's run shows what it gets (see _showAnswer).
    if (prompt.source == Source::heldPrompt)
        return std::nullopt;
    if (outcome.kind != RunOutcome::Kind::answer && outcome.kind != RunOutcome::Kind::error)
        return std::nullopt;
    if (outcome.rateLimit && outcome.rateLimit->limitReached())
        return std::optional<qint64>(outcome.rateLimit->resetsAt);
    QStringList texts = outcome.errors;
    texts.prepend(outcome.answer);
    for (const QString &text : std::as_const(texts)) {
        if (const std::optional<qint64> reset = ClaudeErrorText::usageLimitReset(text))
            return std::optional<qint64>(reset);
    }
    return std::nullopt;
}

QCoro::Task<> MessagePipeline::_showLimit(Prompt prompt, std::optional<qint64> resetsAt)
{
    _context.reporter->report(QStringLiteral("Usage limit reached"));
    if (!resetsAt) {
        co_await _context.sender->deliver(prompt.chatId, BotTexts::rateLimitNotice);
        co_return;
    }
    const BotTexts::TimedText notice = BotTexts::usageLimitNotice(*resetsAt);
    TgSendOptions options;
    options.entities = {notice.time};
    const QString button = _holds.offer(prompt.chatId, prompt.text, prompt.source == Source::media, *resetsAt);
    options.inlineKeyboard = TgInlineKeyboard{{TgInlineButton{BotTexts::limitHoldButton, button}}};
    co_await _context.sender->deliver(prompt.chatId, notice.text, options);
}

QCoro::Task<> MessagePipeline::_showError(Prompt prompt, QString error)
{
    const bool sorted = prompt.source != Source::heldPrompt;
    // The interactive session's errors are not taken for a full context.
    if (sorted && prompt.oneShot && ClaudeErrorText::isContextFullError(error)) {
        co_await _handleContextFull(prompt.chatId, prompt.text);
    } else if (sorted && ClaudeErrorText::isRateLimitError(error)) {
        co_await _context.sender->deliver(prompt.chatId, BotTexts::rateLimitNotice);
    } else {
        _context.reporter->report(QStringLiteral("Claude error: ") + error);
        co_await _context.sender->deliver(prompt.chatId, _context.reporter->redact(QStringLiteral("Error: ") + error));
    }
}

QCoro::Task<> MessagePipeline::stopRuns()
{
    QPointer<MessagePipeline> self(this);
    // Held here: a prompt that ends while its process goes leaves its status
    // message to this.
    QList<std::shared_ptr<PromptStatus>> statuses;
    for (const std::weak_ptr<PromptStatus> &open : std::as_const(_inWork)) {
        if (const std::shared_ptr<PromptStatus> status = open.lock()) {
            status->markStopped();
            statuses << status;
        }
    }
    // The children first, so that nothing edits or answers after the word.
    co_await _chats.stopAllProcesses();
    // A stop (and a quit) does not wait long for the network.
    const milliseconds wait = _context.environment.timings.statusSendWait;
    QElapsedTimer waited;
    waited.start();
    const auto left = [&waited, wait] { return std::max(milliseconds(0), wait - milliseconds(waited.elapsed())); };
    for (const std::shared_ptr<PromptStatus> &status : std::as_const(statuses)) {
        if (!self)
            co_return;
        // A "Thinking..." still on its way is taken down when it comes.
        co_await CompletionSignal::waitFor(status->thinkingSent(), left());
        if (!self)
            co_return;
        co_await Async::waitAtMost(status->sayStopped(BotTexts::stoppedStatus), left(),
                                   _context.reporter->failureLogger(QStringLiteral("Stopped status")));
    }
}

// ---- the session picker, silence, the logs

QCoro::Task<> MessagePipeline::_handleContextFull(qint64 chatId, QString prompt)
{
    QPointer<MessagePipeline> self(this);
    _context.reporter->report(QStringLiteral("Context full, showing session picker"));
    // Held before the first suspension and before the picker goes out, so a button press always
    // finds the prompt. If listing the sessions throws, it stays held.
    _chats.holdPrompt(chatId, prompt);

    const QList<ClaudeSessionInfo> sessions = co_await SessionFiles::listSessions(_context.projectPath);
    if (!self)
        co_return;
    _context.reporter->report(QStringLiteral("Found ") + QString::number(sessions.size()) + QStringLiteral(" sessions"));

    QStringList lines{QStringLiteral("⚠️ Context is full. Choose a session:\n"),
                      QStringLiteral("🆕 Start Fresh - Begin new conversation")};
    // Each inner list is one row of buttons. Telegram allows 64 bytes of callback data, and
    // "session:" uses 8 of them, which leaves 56 for the choice.
    TgInlineKeyboard keyboard{{TgInlineButton{QStringLiteral("🆕 Start Fresh"), QStringLiteral("session:new")}}};
    // Variation selector and enclosing keycap: appended to a digit they turn it into a keycap
    // emoji. That works for a single digit only, which the limit of four entries ensures.
    const QString keycap = QStringLiteral("\uFE0F\u20E3");
    // With no sessions the loop does not run and the picker offers only Start Fresh.
    const qsizetype shown = std::min<qsizetype>(sessions.size(), 4);
    for (qsizetype i = 0; i < shown; ++i) {
        const ClaudeSessionInfo &session = sessions.at(i);
        const QString n = QString::number(i + 1);
        // Rounds to the nearest KB with halves going up: 1536 bytes give 1.5 + 0.5, so "2KB"; 400
        // bytes give about 0.89, so "0KB".
        const QString size = QString::number(static_cast<qint64>(std::floor(session.sizeBytes / 1024.0 + 0.5)));
        const QString age = TelegramText::formatAge(session.modified);
        QString preview = TelegramText::truncate(session.firstPrompt, 50);
        // Line breaks in the prompt would split the quoted preview over several lines of the list.
        preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines << QStringLiteral("\n") + n + keycap + QLatin1Char(' ') + age + QStringLiteral(" • ") + size
                     + QStringLiteral("KB\n└ \"") + preview + QLatin1Char('"');
        keyboard.append({TgInlineButton{n + keycap + QStringLiteral(" Resume (") + age + QLatin1Char(')'),
                                        QStringLiteral("session:") + session.id}});
    }

    TgSendOptions options;
    options.inlineKeyboard = keyboard;
    co_await _context.sender->deliver(chatId, lines.join(QLatin1Char('\n')), options);
}

QCoro::Task<> MessagePipeline::_handleNoOutput(qint64 chatId)
{
    QPointer<MessagePipeline> self(this);
    const std::optional<QString> plan = co_await _checkForNewPlan();
    if (!self)
        co_return;
    if (!plan)
        co_await _context.sender->deliver(chatId, BotTexts::noOutputNotice);
    else
        co_await _responses->_sendResponse(chatId, BotTexts::planHeader + *plan);
}

QCoro::Task<std::optional<QString>> MessagePipeline::_checkForNewPlan()
{
    const BotReporter &reporter = *_context.reporter;
    try {
        const auto maxAge = std::chrono::duration_cast<std::chrono::seconds>(_context.environment.timings.planMaxAge);
        const std::optional<PlanFiles::Plan> plan = PlanFiles::freshPlan(maxAge);
        if (!plan)
            co_return std::nullopt;
        reporter.report(QStringLiteral("Detected plan file: ") + plan->fileName);
        reporter.log(LogLevel::info, QStringLiteral("Plan detected: ") + plan->fileName, claudeTag);
        co_return plan->text;
    } catch (const std::exception &e) {
        reporter.log(LogLevel::debug, QStringLiteral("Plan check error: ") + QString::fromUtf8(e.what()), claudeTag);
    }
    co_return std::nullopt;
}


void MessagePipeline::_logClaudeResult(const Prompt &prompt, const RunOutcome &outcome) const
{
    const BotReporter &reporter = *_context.reporter;
    const bool oneShot = prompt.oneShot.has_value();
    // A media prompt's errors are shown without a line of their own.
    std::optional<QString> label;
    if (prompt.source == Source::text)
        label = oneShot ? QStringLiteral("Error (session): ") : QStringLiteral("Error (interactive): ");
    else if (prompt.source == Source::heldPrompt)
        label = prompt.oneShot->isFresh() ? QStringLiteral("Error (new session): ") : QStringLiteral("Error (resume): ");
    if (label && outcome.kind == RunOutcome::Kind::error) {
        for (const QString &error : outcome.errors)
            reporter.log(LogLevel::error, *label + error, claudeTag);
    }
    if (oneShot && outcome.exitStatus)
        reporter.report(QStringLiteral("Claude exited with code ") + QString::number(*outcome.exitStatus));
    // No result lines for a media prompt, nor for a run refused before it began.
    if (prompt.source == Source::media || (oneShot && !outcome.exitStatus && outcome.kind == RunOutcome::Kind::error))
        return;

    const auto firstLine = [](const QString &text) { return TelegramText::truncate(StreamEventReader::_firstLine(text), 100); };
    const bool cancelled = outcome.kind == RunOutcome::Kind::cancelled;
    const std::optional<QString> error = outcome.errors.isEmpty() ? std::nullopt : std::optional(outcome.errors.first());
    const QString why = error ? QStringLiteral(": ") + firstLine(*error) : QString();
    const QString exit = outcome.exitStatus ? QStringLiteral("exit ") + QString::number(*outcome.exitStatus)
                                            : QStringLiteral("exit null");
    LogLevel level = LogLevel::info;
    QString said;
    if (cancelled) {
        said = oneShot ? QStringLiteral("Cancelled (") + exit + QLatin1Char(')') : QStringLiteral("Turn cancelled");
    } else if (oneShot && outcome.exitStatus && *outcome.exitStatus != 0) {
        level = LogLevel::error;
        said = QStringLiteral("Failed with exit code ") + QString::number(*outcome.exitStatus) + why;
    } else if (error) {
        level = LogLevel::error;
        said = (oneShot ? QStringLiteral("Failed (exit 0)") : QStringLiteral("Turn failed")) + why;
    } else if (oneShot) {
        said = QStringLiteral("Completed successfully (exit 0)");
    } else if (outcome.kind == RunOutcome::Kind::answer) {
        said = QStringLiteral("Turn answered");
    } else {
        level = LogLevel::warn;
        said = QStringLiteral("Turn ended without output");
    }
    reporter.log(level, said, claudeTag);
    reporter.log(level, QStringLiteral("Prompt: \"") + TelegramText::truncate(prompt.text, 100) + QLatin1Char('"'), claudeTag);
    if (!outcome.answer.isEmpty())
        reporter.log(LogLevel::info, QStringLiteral("Output preview: \"") + firstLine(outcome.answer) + QLatin1Char('"'), claudeTag);
    else if (!error && !cancelled)
        reporter.log(LogLevel::debug, QStringLiteral("Output preview: no output"), claudeTag);
    if (oneShot && prompt.oneShot->session())
        reporter.log(LogLevel::debug, QStringLiteral("Session: ") + prompt.oneShot->session()->text(), claudeTag);
}
