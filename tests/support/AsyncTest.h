#pragma once

#include <QCoroTask>
#include <QString>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// Running coroutines from QtTest functions, where QVERIFY cannot be used
// inside a coroutine and QCoro::waitFor hangs when the coroutine throws.
namespace AsyncTest {

template <typename T>
struct Outcome
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    bool finished = false;
    std::optional<Value> value;
    std::exception_ptr exception;
    QString error; // what() of the exception, when one was thrown

    bool succeeded() const { return finished && !exception; }
    bool failed() const { return finished && exception; }
};

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (const std::exception &e) {
        outcome->exception = std::current_exception();
        outcome->error = QString::fromUtf8(e.what());
    } catch (...) {
        outcome->exception = std::current_exception();
        outcome->error = QStringLiteral("unknown exception");
    }
    outcome->finished = true;
}
} // namespace detail

// Starts awaiting task; the outcome fills in when it ends.
template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    detail::drive(std::move(task), outcome);
    return outcome;
}

// Processes events until task ends or timeoutMs passes (then finished is false).
template <typename T>
Outcome<T> settle(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto outcome = start(std::move(task));
    (void)QTest::qWaitFor([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}

// True when task ended within timeoutMs without throwing.
template <typename T>
bool succeeds(QCoro::Task<T> task, int timeoutMs = 10000)
{
    return settle(std::move(task), timeoutMs).succeeded();
}

// The value of task; a default one when it threw or did not end in time.
template <typename T>
T valueOf(QCoro::Task<T> task, int timeoutMs = 10000)
{
    Outcome<T> outcome = settle(std::move(task), timeoutMs);
    return outcome.value ? std::move(*outcome.value) : T();
}

template <typename T>
bool waitFor(const std::shared_ptr<Outcome<T>> &outcome, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return outcome->finished; }, timeoutMs);
}

} // namespace AsyncTest
