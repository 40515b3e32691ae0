#pragma once

#include "async/CompletionSignal.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class DynamicStatusMessage;
class QTimer;

// One prompt while claude works on it: its chat and text, the live status
// message, the typing indicator, and the answer handlers that the run's
// callbacks started. The callbacks of a run are plain functions, so what they
// start (deleting the status message, sending the answer) goes on after them;
// the run waits for all of it with settle() before it gives up its claim.
class PromptRun
{
public:
    PromptRun(qint64 chatId, QString prompt, bool interactive);
    // Stops the typing indicator and the status message's edits.
    ~PromptRun();
    PromptRun(const PromptRun &) = delete;
    PromptRun &operator=(const PromptRun &) = delete;

    const qint64 chatId;
    const QString prompt;
    // The prompt goes to the chat's interactive session; otherwise it is a
    // one-shot run of the bot's ClaudeSpawner.
    bool interactive;

    // An answer or error of the interactive session came.
    bool outputSeen = false;
    // /cancel stopped this run: its ending skips the no-output handling.
    bool cancelled = false;
    // The bot stopped during this run: its ending skips the no-output
    // handling, and its status message says that the bot was stopped.
    bool stopped = false;
    // The run and its handlers are over: a status message that comes now is late.
    bool finished = false;
    // The "Thinking..." send has ended, sent or failed.
    CompletionSignal statusSettled;
    // The first answer and the first error the run gave, for its log lines.
    std::optional<QString> answer;
    std::optional<QString> error;

    // Takes over status (deleted with the run).
    void setStatus(DynamicStatusMessage *status);
    DynamicStatusMessage *status() const;
    // Shows an activity line in the status message, if there is one.
    void showProgress(const QString &text) const;
    // Stops the status message's edits and leaves it as it is.
    void cancelStatus() const;
    // Stops the edits and removes the status message. The run counts as having
    // shown something from now on, also when its status message never came.
    QCoro::Task<> deleteStatus();
    // deleteStatus() was called: an answer or an error was shown.
    bool statusDeleted() const { return _statusDeleted; }
    // Stops the edits and leaves text in the status message, unless it was removed.
    QCoro::Task<> finishStatus(QString text) const;

    // Calls tick every interval until stopTyping() or the end of the run.
    void startTyping(std::chrono::milliseconds interval, std::function<void()> tick);
    void stopTyping();

    // Keeps a handler that a callback started, for settle().
    void track(QCoro::Task<> handler);
    // Waits until every tracked handler has finished, including those started
    // meanwhile, then rethrows the first failure among them.
    QCoro::Task<> settle();

private:
    QPointer<DynamicStatusMessage> _status;
    bool _statusDeleted = false;
    std::unique_ptr<QTimer> _typingTimer;
    std::deque<QCoro::Task<>> _handlers;
};
