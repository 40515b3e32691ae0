#pragma once

#include "async/CompletionSignal.h"
#include "claude/StreamEventReader.h"

#include <QString>

#include <functional>

// One prompt of an interactive session: where its results go and what it has
// gathered so far. Once done is completed nothing more is delivered for it.
struct InteractiveTurn
{
    std::function<void(const QString &)> onProgress;
    std::function<void(const QString &)> onOutput;
    std::function<void(const QString &)> onError;
    StreamEventReader reader;
    CompletionSignal done;
    // Interrupted by cancel(): it ends at its result (or the process's exit)
    // without delivering anything.
    bool cancelled = false;
};
