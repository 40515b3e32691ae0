#include "claude/RunOutcome.h"

#include "claude/StreamEventReader.h"

RunCallbackAdapter::RunCallbackAdapter(ClaudeRunCallbacks callbacks) : _callbacks(std::move(callbacks)) {}

RunProgress RunCallbackAdapter::progress() const
{
    return [callbacks = _callbacks, delivered = _delivered](const RunEvent &event) {
        if (event.kind == RunEvent::Kind::activity) {
            if (callbacks.onProgress)
                callbacks.onProgress(event.text);
        } else if (event.kind == RunEvent::Kind::answer && !*delivered) {
            *delivered = true;
            if (callbacks.onOutput)
                callbacks.onOutput(event.text);
        }
    };
}

void RunCallbackAdapter::finish(const RunOutcome &outcome) const
{
    // The answer of a run that had no result event (its text so far), or of one cancelled on the way.
    if (!*_delivered && !StreamEventReader::isBlank(outcome.answer)) {
        *_delivered = true;
        if (_callbacks.onOutput)
            _callbacks.onOutput(outcome.answer);
    }
    for (const QString &error : outcome.errors) {
        if (_callbacks.onError)
            _callbacks.onError(error);
    }
    if (outcome.exitStatus && _callbacks.onExit)
        _callbacks.onExit(*outcome.exitStatus);
}
