#include "async/CompletionSignal.h"

#include <QTimer>

CompletionSignal::CompletionSignal() : _state(std::make_shared<CompletionState>()) {}

CompletionSignal CompletionSignal::completedSignal()
{
    CompletionSignal signal;
    signal._state->completed = true;
    return signal;
}

void CompletionSignal::complete()
{
    if (_state->completed)
        return;
    _state->completed = true;
    for (const std::coroutine_handle<> waiter : std::exchange(_state->waiters, {}))
        QTimer::singleShot(0, [waiter] { waiter.resume(); });
}

bool CompletionSignal::Awaiter::await_ready() const noexcept
{
    return state->completed;
}

void CompletionSignal::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    state->waiters.push_back(waiter);
}
