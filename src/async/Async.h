#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

// Small helpers for the coroutines of the application.
namespace Async {

// The text of the exception in flight (what() of a std::exception).
QString currentErrorText();

// Awaits task and gives the text of what it threw, or none: a caught failure
// becomes a value, so that acting on it takes one if.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> task);
// The same for a task with a value, which is dropped.
template<typename T>
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return currentErrorText();
    }
    co_return std::nullopt;
}

// A value, or the text of the failure that took its place.
template<typename T>
struct Attempt
{
    std::optional<T> value;
    std::optional<QString> failure;
};

template<typename T>
QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> task)
{
    Attempt<T> result;
    try {
        result.value.emplace(co_await std::move(task));
    } catch (...) {
        result.failure = currentErrorText();
    }
    co_return result;
}

// Starts task without anyone awaiting it (a click, a timer, an update). What
// it throws would vanish otherwise: onFailure gets the text.
void startDetached(QCoro::Task<> task, std::function<void(const QString &error)> onFailure);
// The same, with a failure written to the log file as "<what> failed: <error>".
void startDetached(QCoro::Task<> task, QString what);
// task, for a caller that needs only its end.
template<typename T>
QCoro::Task<> withoutValue(QCoro::Task<T> task)
{
    co_await std::move(task);
}
// The same as startDetached for a task whose value nobody needs.
template<typename T>
void startDetached(QCoro::Task<T> task, QString what)
{
    startDetached(withoutValue(std::move(task)), std::move(what));
}

// Runs the jobs with at most limit of them under way at once, each started
// as soon as an earlier one ends, in their order; ends when all have. What a
// job throws goes to onFailure and does not stop the others.
QCoro::Task<> runAtMost(int limit, std::vector<std::function<QCoro::Task<>()>> jobs,
                        std::function<void(const QString &error)> onFailure);

// Waits for task at most limit; past it the task goes on by itself, detached.
// True when it ended in time. What it throws, in time or later, goes to onFailure.
QCoro::Task<bool> waitAtMost(QCoro::Task<> task, std::chrono::milliseconds limit,
                             std::function<void(const QString &error)> onFailure);

} // namespace Async
