#pragma once

#include "telegram/BotContext.h"
#include "telegram/TelegramTypes.h"

#include <QCoroTask>
#include <QObject>

class ApprovalRequests;
class ChatStates;
class ClaudeSpawner;
class MessagePipeline;

// The bot's slash commands and the buttons (the session picker's; those of
// approval requests go on to ApprovalRequests): welcome and
// help, status, cancel, the context size, the chosen session, and shrinking
// the current session file by stubbing or pruning it. The bot's service lets
// only the allowed user's commands and presses through to here; commands
// work also while the update gate is closed.
class BotCommands : public QObject
{
    Q_OBJECT
public:
    BotCommands(const BotContext &context, ChatStates &chats, MessagePipeline &pipeline, ApprovalRequests &approvals,
                ClaudeSpawner &claude, QObject *parent = nullptr);

    QCoro::Task<> _handleStartCommand(TgMessage message);
    QCoro::Task<> _handleStatusCommand(TgMessage message);
    QCoro::Task<> _handleCancelCommand(TgMessage message);
    // Stop pressed on a draft: as /cancel when it is the draft of the chat's
    // running turn; a stop of any other draft does nothing.
    QCoro::Task<> _handleGenerationStopped(TgGenerationStopped stopped);
    QCoro::Task<> _handleContextCommand(TgMessage message);
    QCoro::Task<> _handleSessionCommand(TgMessage message);
    QCoro::Task<> _handleStubCommand(TgMessage message);
    QCoro::Task<> _handlePruneCommand(TgMessage message);
    QCoro::Task<> _handleHelpCommand(TgMessage message);
    // A press on a button of a message in chatId.
    QCoro::Task<> _handleCallbackQuery(qint64 chatId, TgCallbackQuery query);

private:
    QCoro::Task<> _reply(qint64 chatId, QString text);
    // Ends what runs for chatId, keeping the chat's process.
    QCoro::Task<> _cancelRun(qint64 chatId);
    // Stubbing and pruning: one at a time, never while claude works, and with
    // the chats' idle processes stopped first (they would write to the file
    // the rewrite replaces, and would not see its new content).
    enum class Rewrite { stub, prune };
    QCoro::Task<> _rewriteSession(qint64 chatId, Rewrite kind, qint64 thresholdKb);

    const BotContext &_context;
    ChatStates &_chats;
    MessagePipeline &_pipeline;
    ApprovalRequests &_approvals;
    ClaudeSpawner &_claude;
    bool _rewriting = false;
};
