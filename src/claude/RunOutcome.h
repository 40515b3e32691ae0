#pragma once

#include "claude/RateLimitReading.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What claude tells while it works on a prompt: typed, so that whoever shows
// a run picks the events it has a use for.
struct RunEvent
{
    enum class Kind {
        activity, // what it does now (reads a file, runs a command, waits for an approval): a line to show
        answer,   // its result event came: the answer as it stands (a one-shot child may still be ending)
        text,     // the text of the message it is writing now, as it stands (from its partial messages)
    };
    Kind kind = Kind::activity;
    QString text;
};

using RunProgress = std::function<void(const RunEvent &event)>;

// How a run of claude ended, a one-shot run or one turn of a chat's
// interactive process: the one value it gives back.
struct RunOutcome
{
    enum class Kind {
        answer,    // claude answered: answer (and, for a one-shot run, the tools it was refused)
        error,     // it failed: errors, in the order they came
        noOutput,  // it ended without a word
        cancelled, // cancel(), kill() or stop() ended it; a one-shot run keeps what it had said so far
    };
    Kind kind = Kind::noOutput;
    // The answer; holds something besides white space unless only deniedTools came.
    QString answer;
    QStringList errors;
    // Of a one-shot run: the tools its result lists as refused, each once, in order.
    QStringList deniedTools;
    // Of a one-shot run: the child's exit status (128 + the signal for one
    // ended by a signal), or -1 when it failed before or while starting. None
    // for a run refused before it began, one whose runner went away, and for
    // interactive turns.
    std::optional<int> exitStatus;
    // The last word on the account's usage limits that claude printed during
    // the run (a refusal at the limit, a warning near it); none without one.
    std::optional<RateLimitReading> rateLimit;

    static RunOutcome answered(QString answer)
    {
        RunOutcome outcome;
        outcome.kind = Kind::answer;
        outcome.answer = std::move(answer);
        return outcome;
    }
    static RunOutcome failed(QStringList errors, std::optional<int> exitStatus = std::nullopt)
    {
        RunOutcome outcome;
        outcome.kind = Kind::error;
        outcome.errors = std::move(errors);
        outcome.exitStatus = exitStatus;
        return outcome;
    }
    static RunOutcome cancelledRun()
    {
        RunOutcome outcome;
        outcome.kind = Kind::cancelled;
        return outcome;
    }
};

// The callbacks of a run in the form the one-shot runs and the interactive
// turns also offer: onOutput gets the answer at most once, as soon as it is
// known; onError each error; onExit (one-shot runs only) the exit status, or
// -1 when the run failed before or while starting.
struct ClaudeRunCallbacks
{
    std::function<void(const QString &)> onError;
    std::function<void(int)> onExit;
    std::function<void(const QString &)> onOutput;
    std::function<void(const QString &)> onProgress;
};

// Feeds callbacks from a run's progress and outcome.
class RunCallbackAdapter
{
public:
    explicit RunCallbackAdapter(ClaudeRunCallbacks callbacks);

    // The progress to hand to the run.
    RunProgress progress() const;
    // The run has ended: what its progress has not delivered yet, then its exit.
    void finish(const RunOutcome &outcome) const;

private:
    ClaudeRunCallbacks _callbacks;
    std::shared_ptr<bool> _delivered = std::make_shared<bool>(false);
};
