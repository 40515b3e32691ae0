#include "async/Async.h"

#include "async/CompletionSignal.h"
#include "logging/LogService.h"

#include <QScopeGuard>

namespace Async {

QString currentErrorText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return currentErrorText();
    }
    co_return std::nullopt;
}

void startDetached(QCoro::Task<> task, std::function<void(const QString &error)> onFailure)
{
    [](QCoro::Task<> task, std::function<void(const QString &)> onFailure) -> QCoro::Task<> {
        const std::optional<QString> failure = co_await failureOf(std::move(task));
        if (failure && onFailure)
            onFailure(*failure);
    }(std::move(task), std::move(onFailure));
}

void startDetached(QCoro::Task<> task, QString what)
{
    startDetached(std::move(task), [what](const QString &error) {
        logDetached(LogLevel::error, QStringLiteral("App"), what + QStringLiteral(" failed: ") + error);
    });
}

QCoro::Task<bool> waitAtMost(QCoro::Task<> task, std::chrono::milliseconds limit,
                             std::function<void(const QString &error)> onFailure)
{
    CompletionSignal ended;
    startDetached(
        [](QCoro::Task<> task, CompletionSignal ended) -> QCoro::Task<> {
            const auto signalEnd = qScopeGuard([&ended] { ended.complete(); });
            co_await std::move(task);
        }(std::move(task), ended),
        std::move(onFailure));
    const bool inTime = co_await CompletionSignal::waitFor(ended, limit);
    co_return inTime;
}

} // namespace Async
