#pragma once

#include "async/CompletionSignal.h"
#include "claude/RunOutcome.h"
#include "claude/StreamEventReader.h"

#include <QString>
#include <QStringList>

// One prompt of an interactive session: where its progress goes and what it
// has gathered so far. Once done is completed nothing more is told for it,
// and outcome is how it ended.
struct InteractiveTurn
{
    RunProgress progress;
    StreamEventReader reader;
    // What went wrong so far (a prompt that could not be written).
    QStringList errors;
    CompletionSignal done;
    // Interrupted by cancel(): it ends at its result (or the process's exit)
    // as cancelled.
    bool cancelled = false;
    // The turn's last reading of the usage limits; it goes with the outcome.
    std::optional<RateLimitReading> rateLimit;
    // A turn that never came to its end (its session went away) was cancelled.
    RunOutcome outcome = RunOutcome::cancelledRun();

    void tell(RunEvent::Kind kind, const QString &text) const
    {
        if (progress)
            progress(RunEvent{kind, text});
    }
    // Ends the turn with outcome; later calls change nothing.
    void end(RunOutcome how)
    {
        if (done.isCompleted())
            return;
        outcome = std::move(how);
        if (!outcome.rateLimit)
            outcome.rateLimit = rateLimit;
        done.complete();
    }
};
