#pragma once

#include "telegram/BotContext.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class ChatStates;
class ClaudeSpawner;
class PromptRun;
class ResponseSender;
struct ClaudeRunCallbacks;

// From a prompt to a claude run and back: it takes the bot's processing
// claim, shows the typing indicator and the live status message, runs the
// prompt in the chat's interactive session or as a one-shot run (a chosen
// session, a prompt built from media, a held prompt after the session
// picker), and sorts what comes back: the answer, a full context (the session
// picker), a rate limit, another error, or nothing (a fresh plan file or a
// notice).
class MessagePipeline : public QObject
{
    Q_OBJECT
public:
    MessagePipeline(const BotContext &context, ChatStates &chats, ClaudeSpawner &claude, QObject *parent = nullptr);
    ~MessagePipeline() override;

    // A text prompt from the message handler: claim, typing, "Thinking...",
    // then the interactive or the chosen-session run. A failure is reported
    // to the chat and the logs, not thrown.
    QCoro::Task<> handleText(qint64 chatId, QString prompt);
    // A message could not be handled: the activity log, the log file and the
    // chat (the failure notice) hear of it.
    QCoro::Task<> reportFailure(qint64 chatId, QString error, QString where);
    QCoro::Task<> _handleMessageWithImages(qint64 chatId, QString text, QStringList imagePaths);
    // choice: a session ID, or "new" for a fresh session.
    QCoro::Task<> _handleSessionSelection(qint64 chatId, QString choice);

    // /cancel calls this right before it kills the one-shot run and cancels the
    // chat's interactive session: the runs it stops (any one-shot run, and the
    // interactive turns of chatId) end without the no-output handling.
    void _markCancelled(qint64 chatId);
    // The bot stops: ends every claude child of the bot, then leaves a word in
    // the status message of each run in progress. The runs end without an
    // answer and without the no-output handling.
    QCoro::Task<> stopRuns();

    static bool _isRateLimitError(const QString &text);
    static bool _isContextFullError(const QString &text);
    QCoro::Task<> _handleContextFull(qint64 chatId, QString prompt);
    QCoro::Task<> _handleNoOutput(qint64 chatId);
    QCoro::Task<std::optional<QString>> _checkForNewPlan();
    // What a run did, in the log file: its outcome (answered, cancelled,
    // failed, no output; for a one-shot run with its exit code: none when it
    // was killed), the prompt, and the first line of the answer.
    QCoro::Task<> _logClaudeResult(std::shared_ptr<PromptRun> run, std::optional<int> exitCode,
                                   std::optional<QString> sessionId = std::nullopt);

private:
    // How a run's onError shows the error.
    struct ErrorHandling
    {
        std::optional<QString> label; // log line (tag "Claude") label + error, when given
        bool classify = true;         // rate-limit notice (and picker, below) instead of "Error: "
        bool contextFullTest = true;  // a full context opens the session picker
    };

    std::shared_ptr<PromptRun> _beginRun(qint64 chatId, QString prompt, bool interactive);
    void _startTyping(const std::shared_ptr<PromptRun> &run);
    QCoro::Task<> _sendTypingQuietly(qint64 chatId);
    // Shows typing (typingFirst: an action at once), keeps it up and sends
    // "Thinking..." for run. Never fails, and waits for neither for long.
    QCoro::Task<> _openRun(std::shared_ptr<PromptRun> run, bool typingFirst);
    // Sends "Thinking..." and makes the status message of run from it; a
    // failure is logged, and one that comes late is deleted.
    QCoro::Task<> _showThinking(std::shared_ptr<PromptRun> run);
    QCoro::Task<> _runInteractive(std::shared_ptr<PromptRun> run);
    QCoro::Task<> _runChosenSession(std::shared_ptr<PromptRun> run, QString sessionId);
    // Waits for the run's handlers, then lets go of its status message and
    // typing timer; rethrows failure, or else the first failure of the handlers.
    QCoro::Task<> _finishRun(std::shared_ptr<PromptRun> run, std::exception_ptr failure);
    // A one-shot run changed the folder's conversation behind the chats'
    // interactive processes: they are stopped, so the next text reads it anew.
    QCoro::Task<> _afterOneShotRun();
    ClaudeRunCallbacks _oneShotCallbacks(const std::shared_ptr<PromptRun> &run, ErrorHandling errors, bool fullOutput,
                                         bool logResult, std::optional<QString> sessionId);
    QCoro::Task<> _onRunOutput(std::shared_ptr<PromptRun> run, QString result, bool full);
    QCoro::Task<> _onRunError(std::shared_ptr<PromptRun> run, QString error, ErrorHandling handling);
    QCoro::Task<> _onRunExit(std::shared_ptr<PromptRun> run, int status, bool logResult,
                             std::optional<QString> sessionId);
    // After a run that showed nothing: the plan reply or the no-output notice,
    // unless /cancel stopped the run.
    QCoro::Task<> _afterSilentRun(std::shared_ptr<PromptRun> run);

    const BotContext &_context;
    ChatStates &_chats;
    ClaudeSpawner &_claude;
    ResponseSender *_responses;
    QList<std::weak_ptr<PromptRun>> _activeRuns;
};
