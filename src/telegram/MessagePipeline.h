#pragma once

#include "claude/Conversation.h"
#include "claude/RunOutcome.h"
#include "telegram/BotContext.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AnswerDrafts;
class ChatStates;
class ClaudeSpawner;
class PromptStatus;
class ResponseSender;
class UsageLimitHolds;
struct LimitHold;
struct RateLimitReading;

// From a prompt to a claude run and back. Every prompt takes the same way:
// typing and "Thinking..." in the chat, the run (the chat's interactive
// session, or a one-shot run: a chosen session, a prompt built from media, a
// held prompt after the session picker), whose outcome is then shown: the
// answer, a full context (the session picker), a rate limit (with the reset
// time and a button that holds the prompt until then, where claude says it),
// another error, or nothing (a fresh plan file or a notice).
class MessagePipeline : public QObject
{
    Q_OBJECT
public:
    MessagePipeline(const BotContext &context, ChatStates &chats, ClaudeSpawner &claude, UsageLimitHolds &holds,
                    QObject *parent = nullptr);
    ~MessagePipeline() override;

    // A text prompt from the message handler, under the bot's processing
    // claim: to the chosen session, else to the chat's interactive session.
    // A failure is reported to the chat and the logs, not thrown.
    QCoro::Task<> handleText(qint64 chatId, QString prompt);
    // A message could not be handled: the activity log, the log file and the
    // chat (the failure notice) hear of it.
    QCoro::Task<> reportFailure(qint64 chatId, QString error, QString where);
    // A prompt built from media, under the claim, as a one-shot run; a failure is thrown.
    QCoro::Task<> _handleMessageWithImages(qint64 chatId, QString text, QStringList imagePaths);
    // The held prompt of chatId, in the conversation the user picked.
    QCoro::Task<> _handleSessionSelection(qint64 chatId, Conversation choice);

    // A prompt held for the usage limit is due: it runs as it first did, under
    // the claim, after the chat is told. False when the bot is busy.
    bool resumeHeld(const LimitHold &hold);
    UsageLimitHolds &holds() const { return _holds; }

    // The bot stops: ends every claude child of the bot, then leaves a word in
    // the status message of each prompt in work. Those prompts end without an
    // answer and without the no-output handling.
    QCoro::Task<> stopRuns();

    // The message drafts the runs' answers are shown in while they are written.
    AnswerDrafts &drafts() const { return *_drafts; }

    QCoro::Task<> _handleContextFull(qint64 chatId, QString prompt);
    QCoro::Task<> _handleNoOutput(qint64 chatId);
    QCoro::Task<std::optional<QString>> _checkForNewPlan();

private:
    // Where a prompt came from: it decides how its run's answer and errors are shown.
    enum class Source {
        text,       // a text message
        media,      // photos, documents or audio, downloaded
        heldPrompt, // the text held while the user picked a session
    };
    struct Prompt
    {
        qint64 chatId = 0;
        QString text;
        Source source = Source::text;
        // The conversation of a one-shot run; none: the chat's interactive session.
        std::optional<Conversation> oneShot;
    };

    // The prompt of chatId from source: in the chosen session or, lacking
    // one, a text in the interactive session and media in the most recent.
    Prompt _promptFor(qint64 chatId, QString text, Source source) const;
    // Runs prompt under the claim taken for it, which it releases; a failure
    // is reported to the chat and the logs.
    QCoro::Task<> _runClaimed(Prompt prompt, std::optional<QString> announcement);
    // The one way of every prompt: status, run, outcome shown.
    QCoro::Task<> _run(Prompt prompt);
    void _announce(const Prompt &prompt) const;
    QCoro::Task<RunOutcome> _runClaude(Prompt prompt, std::shared_ptr<PromptStatus> status);
    QCoro::Task<> _show(Prompt prompt, std::shared_ptr<PromptStatus> status, RunOutcome outcome);
    QCoro::Task<> _showOutcome(Prompt prompt, RunOutcome outcome);
    QCoro::Task<> _showAnswer(Prompt prompt, QString answer, std::optional<RateLimitReading> rateLimit);
    // The usage limit was reached: when claude said so (its reading, or a text
    // naming the reset), the reset time or none; else no limit.
    static std::optional<std::optional<qint64>> _limitReached(const Prompt &prompt, const RunOutcome &outcome);
    QCoro::Task<> _showLimit(Prompt prompt, std::optional<qint64> resetsAt);
    QCoro::Task<> _showError(Prompt prompt, QString error);
    // What a run did, in the log file: its outcome (answered, cancelled,
    // failed, no output; for a one-shot run with its exit code), the prompt,
    // and the first line of the answer.
    void _logClaudeResult(const Prompt &prompt, const RunOutcome &outcome) const;

    const BotContext &_context;
    ChatStates &_chats;
    ClaudeSpawner &_claude;
    UsageLimitHolds &_holds;
    ResponseSender *_responses;
    AnswerDrafts *_drafts;
    QList<std::weak_ptr<PromptStatus>> _inWork;
};
