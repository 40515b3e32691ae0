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
    for (std::function<void()> &callback : std::exchange(_state->callbacks, {}))
        QTimer::singleShot(0, std::move(callback));
}

void CompletionSignal::whenCompleted(std::function<void()> callback)
{
    if (_state->completed)
        QTimer::singleShot(0, std::move(callback));
    else
        _state->callbacks.push_back(std::move(callback));
}

QCoro::Task<bool> CompletionSignal::waitFor(CompletionSignal signal, std::chrono::milliseconds timeout)
{
    if (signal.isCompleted())
        co_return true;
    CompletionSignal either;
    signal.whenCompleted([either]() mutable { either.complete(); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [either]() mutable { either.complete(); });
    timer.start(timeout);
    co_await either;
    co_return signal.isCompleted();
}

bool CompletionSignal::Awaiter::await_ready() const noexcept
{
    return state->completed;
}

void CompletionSignal::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    state->waiters.push_back(waiter);
}
