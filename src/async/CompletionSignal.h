#pragma once

// moc cannot parse <coroutine>; it needs nothing from here.
#ifndef Q_MOC_RUN

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

struct CompletionState
{
    bool completed = false;
    std::vector<std::coroutine_handle<>> waiters;
    std::vector<std::function<void()>> callbacks;
};

// A one-time "this has happened" that coroutines can await. Copies share one
// state. Awaiting a completed signal goes on at once; otherwise the waiter is
// resumed from the event loop after complete(), never inside complete() itself,
// so the code that completes it finishes its own step first.
class CompletionSignal
{
public:
    CompletionSignal();

    static CompletionSignal completedSignal();

    bool isCompleted() const { return _state->completed; }
    // Completes the signal; later calls do nothing.
    void complete();
    // Calls callback from the event loop once the signal completes (at once
    // when it has).
    void whenCompleted(std::function<void()> callback);

    // Waits until signal completes, or at most timeout; true when it completed.
    // Unlike awaiting a Qt signal, this wakes up also when the object that was
    // to complete it is deleted without doing so.
    static QCoro::Task<bool> waitFor(CompletionSignal signal, std::chrono::milliseconds timeout);

    struct Awaiter
    {
        std::shared_ptr<CompletionState> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() const { return Awaiter{_state}; }

private:
    std::shared_ptr<CompletionState> _state;
};


#endif // Q_MOC_RUN
