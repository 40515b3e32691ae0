#include "telegram/BotCommands.h"

#include "async/Async.h"
#include "claude/ClaudeSpawner.h"
#include "claude/Conversation.h"
#include "claude/InteractiveClaudeSession.h"
#include "claude/SessionFiles.h"
#include "telegram/AnswerDrafts.h"
#include "telegram/ApprovalRequests.h"
#include "telegram/BotReporter.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatSender.h"
#include "telegram/ChatStates.h"
#include "telegram/MessagePipeline.h"
#include "telegram/UsageLimitHolds.h"

#include <QPointer>
#include <QScopeGuard>

#include <limits>

namespace {

QString senderName(const TgMessage &message, const QString &fallback)
{
    if (!message.from)
        return fallback;
    if (message.from->username && !message.from->username->isEmpty())
        return *message.from->username;
    if (!message.from->firstName.isEmpty())
        return message.from->firstName;
    return fallback;
}

// The conversation a press on the session picker chose: a fresh one for "new",
// else the session of that ID, when it passes the check.
std::optional<Conversation> chosenConversation(const QString &choice)
{
    if (choice == QLatin1String("new"))
        return Conversation::fresh();
    if (const std::optional<SessionId> session = SessionId::parse(choice))
        return Conversation::resume(*session);
    return std::nullopt;
}

} // namespace

BotCommands::BotCommands(const BotContext &context, ChatStates &chats, MessagePipeline &pipeline,
                         ApprovalRequests &approvals, ClaudeSpawner &claude, QObject *parent)
    : QObject(parent), _context(context), _chats(chats), _pipeline(pipeline), _approvals(approvals), _claude(claude)
{
}

QCoro::Task<> BotCommands::_reply(qint64 chatId, QString text)
{
    co_await _context.sender->sendMessage(chatId, std::move(text));
}

QCoro::Task<> BotCommands::_handleStartCommand(TgMessage message)
{
    _context.reporter->report(QStringLiteral("Received /start from @") + senderName(message, QStringLiteral("there")));
    if (!message.chat)
        co_return;
    TgSendOptions options;
    options.parseMode = QStringLiteral("Markdown");
    options.disableLinkPreview = true;
    co_await _context.sender->sendMessage(message.chat->id, BotTexts::welcome(_context.environment.helpPageUrl), options);
}

QCoro::Task<> BotCommands::_handleStatusCommand(TgMessage message)
{
    _context.reporter->report(QStringLiteral("Received /status command"));
    if (message.chat)
        co_await _reply(message.chat->id, BotTexts::status(_chats.isBusy(), _context.projectPath));
}

QCoro::Task<> BotCommands::_handleCancelCommand(TgMessage message)
{
    _context.reporter->report(QStringLiteral("Received /cancel command"));
    if (!message.chat)
        co_return;
    const qint64 chatId = message.chat->id;
    // A prompt held for the usage limit is dropped too.
    const bool dropped = _pipeline.holds().drop(chatId);
    // A request can wait while the chat is idle (a background task's).
    if (!_chats.isBusy() && !_approvals.hasPending(chatId)) {
        co_await _reply(chatId, dropped ? BotTexts::limitHoldDropped : BotTexts::nothingToCancel);
        co_return;
    }
    QPointer<BotCommands> self(this);
    if (dropped) {
        co_await _reply(chatId, BotTexts::limitHoldDropped);
        if (!self)
            co_return;
    }

    co_await _cancelRun(chatId);
    if (self)
        co_await _reply(chatId, BotTexts::cancelled);
}

QCoro::Task<> BotCommands::_handleGenerationStopped(TgGenerationStopped stopped)
{
    // Only the draft of the running turn; a late or foreign stop is no request.
    if (!_pipeline.drafts().stop(stopped.chat.id, stopped.draftId))
        co_return;
    _context.reporter->report(QStringLiteral("Stop pressed on the answer being written"));
    // No reply: a message would take down the draft that Telegram keeps on
    // stop, and the button itself showed the user that it stopped.
    co_await _cancelRun(stopped.chat.id);
}

QCoro::Task<> BotCommands::_cancelRun(qint64 chatId)
{
    // The runs end as cancelled, through their own handlers; the draft of the
    // chat's turn shows nothing more.
    _pipeline.drafts().stopChat(chatId);
    _claude.kill();
    _approvals.cancelChat(chatId);
    // The chat's turn is interrupted and its process stays for the next
    // prompt; a process between turns is left alone.
    const std::shared_ptr<InteractiveClaudeSession> session = _chats.existingInteractive(chatId);
    if (session && session->isBusy())
        co_await session->cancel();
}

QCoro::Task<> BotCommands::_handleContextCommand(TgMessage message)
{
    if (!message.chat)
        co_return;
    const qint64 chatId = message.chat->id;
    if (_chats.isBusy()) {
        co_await _reply(chatId, BotTexts::busyNotice);
        co_return;
    }

    QPointer<BotCommands> self(this);
    _context.reporter->report(QStringLiteral("Measuring context size..."));
    // Only a courtesy; the measurement does not depend on it.
    co_await Async::failureOf(_context.sender->sendChatAction(chatId, QStringLiteral("typing")));
    if (!self)
        co_return;

    const std::optional<ContextSize> size = co_await _claude.measureContextSize(_context.projectPath);
    if (!self)
        co_return;
    // The measurement added its question and answer to the conversation.
    co_await _chats.stopIdleInteractiveProcesses();
    if (!self)
        co_return;
    if (!size) {
        co_await _reply(chatId, BotTexts::contextFailed);
        co_return;
    }
    co_await _reply(chatId, BotTexts::contextReport(*size));
    if (self)
        _context.reporter->report(QStringLiteral("Context size: ") + QString::number(size->contextTokens)
                                  + QStringLiteral(" tokens"));
}

QCoro::Task<> BotCommands::_handleSessionCommand(TgMessage message)
{
    if (!message.chat)
        co_return;
    const qint64 chatId = message.chat->id;
    if (BotTexts::sessionArgument(message.text) == QLatin1String("clear")) {
        _chats.clearSelectedSession(chatId);
        _context.reporter->report(QStringLiteral("Session cleared for chat ") + QString::number(chatId));
        co_await _reply(chatId, BotTexts::sessionCleared);
        co_return;
    }
    const std::optional<SessionId> chosen = _chats.selectedSession(chatId);
    // Worked out before the co_await: GCC 12 miscompiles a conditional inside one.
    const QString reply = chosen ? BotTexts::currentSession(chosen->text()) : BotTexts::noSessionSelected;
    co_await _reply(chatId, reply);
}

QCoro::Task<> BotCommands::_handleStubCommand(TgMessage message)
{
    if (!message.chat)
        co_return;
    co_await _rewriteSession(message.chat->id, Rewrite::stub, BotTexts::stubThresholdKb(message.text));
}

QCoro::Task<> BotCommands::_handlePruneCommand(TgMessage message)
{
    if (!message.chat)
        co_return;
    co_await _rewriteSession(message.chat->id, Rewrite::prune, 0);
}

QCoro::Task<> BotCommands::_rewriteSession(qint64 chatId, Rewrite kind, qint64 thresholdKb)
{
    const bool stub = kind == Rewrite::stub;
    if (_rewriting) {
        co_await _reply(chatId, BotTexts::busyNotice);
        co_return;
    }
    if (!_chats.claimProcessing()) {
        const QString refusal = stub ? BotTexts::busyBeforeStub : BotTexts::busyBeforePrune;
        co_await _reply(chatId, refusal);
        co_return;
    }
    // Nothing else runs meanwhile: a message gets the busy notice.
    _rewriting = true;
    QPointer<BotCommands> self(this);
    const auto release = qScopeGuard([self] {
        if (!self)
            return;
        self->_rewriting = false;
        self->_chats.releaseProcessing();
    });

    const BotReporter &reporter = *_context.reporter;
    if (stub) {
        reporter.report(QStringLiteral("Received /stub command (threshold ") + QString::number(thresholdKb)
                        + QStringLiteral("KB)"));
    } else {
        reporter.report(QStringLiteral("Received /prune command"));
    }
    const QString starting = stub ? BotTexts::stubStarting(thresholdKb) : BotTexts::pruneStarting;
    co_await _reply(chatId, starting);
    if (!self)
        co_return;
    co_await _chats.stopIdleInteractiveProcesses();
    if (!self)
        co_return;

    std::optional<QString> failure;
    try {
        if (stub) {
            // A threshold too large to count in characters simply stubs nothing.
            const qint64 minLineChars = thresholdKb > std::numeric_limits<qint64>::max() / 1024
                                            ? std::numeric_limits<qint64>::max()
                                            : thresholdKb * 1024;
            const std::optional<StubResult> result =
                co_await SessionFiles::stubCurrentSession(minLineChars, _context.projectPath);
            if (!self)
                co_return;
            const QString done = result ? BotTexts::stubDone(*result, thresholdKb) : BotTexts::noSessionToStub;
            co_await _reply(chatId, done);
        } else {
            const std::optional<PruneResult> result = co_await SessionFiles::pruneCurrentSession(_context.projectPath);
            if (!self)
                co_return;
            const QString done = result ? BotTexts::pruneDone(*result) : BotTexts::noSessionToPrune;
            co_await _reply(chatId, done);
        }
        co_return;
    } catch (...) {
        failure = _context.reporter->redact(Async::currentErrorText());
    }
    if (!self)
        co_return;
    const QString name = stub ? QStringLiteral("Stub") : QStringLiteral("Prune");
    _context.reporter->report(name + QStringLiteral(" error: ") + *failure);
    _context.reporter->log(LogLevel::error, name + QStringLiteral(" error: ") + *failure);
    const QString failed =
        (stub ? QStringLiteral("Failed to stub session: ") : QStringLiteral("Failed to prune session: ")) + *failure;
    co_await _reply(chatId, failed);
}

QCoro::Task<> BotCommands::_handleHelpCommand(TgMessage message)
{
    if (message.chat)
        co_await _reply(message.chat->id, BotTexts::help());
}

QCoro::Task<> BotCommands::_handleCallbackQuery(qint64 chatId, TgCallbackQuery query)
{
    if (!query.data)
        co_return;
    const QString data = *query.data;
    // A request's buttons say in the log what they did.
    if (ApprovalRequests::isButtonData(data)) {
        co_await _approvals.handleButton(chatId, query);
        co_return;
    }
    if (UsageLimitHolds::isButtonData(data)) {
        co_await _pipeline.holds().handleButton(chatId, std::move(query));
        co_return;
    }
    const QString prefix = QStringLiteral("session:");
    const QString choice = data.mid(prefix.size());
    // Button data come from the chat, not from us: only "new" or a well-formed
    // session ID may travel on to claude's command line.
    const bool sessionButton = data.startsWith(prefix);
    const std::optional<Conversation> conversation = chosenConversation(choice);
    if (!sessionButton)
        _context.reporter->report(BotTexts::unknownButtonLog);
    else if (conversation)
        _context.reporter->report(BotTexts::sessionChosenLog(choice));
    else
        _context.reporter->report(BotTexts::refusedSessionButtonLog);
    QPointer<BotCommands> self(this);
    co_await _context.sender->answerCallbackQuery(query.id);
    if (!self || !sessionButton)
        co_return;

    // The held prompt stays for a proper choice. The wording is the runner's
    // own refusal of such an ID.
    if (!conversation) {
        _context.reporter->log(LogLevel::warn, QStringLiteral("Refused session choice from a button: ") + choice);
        co_await _reply(chatId, _context.reporter->redact(BotTexts::invalidSessionId + choice));
        co_return;
    }
    co_await _pipeline._handleSessionSelection(chatId, *conversation);
}
