#include "async/Async.h"

#include "async/CompletionSignal.h"
#include "logging/LogService.h"

#include <QScopeGuard>

#include <algorithm>
#include <memory>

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

namespace {

struct JobQueue
{
    std::vector<std::function<QCoro::Task<>()>> jobs;
    std::size_t next = 0;
    int workers = 0;
    CompletionSignal done;
    std::function<void(const QString &)> onFailure;
};

// Takes the next job whenever its last one has ended.
QCoro::Task<> work(std::shared_ptr<JobQueue> queue)
{
    while (queue->next < queue->jobs.size()) {
        const std::function<QCoro::Task<>()> job = std::move(queue->jobs[queue->next++]);
        const std::optional<QString> failure = co_await failureOf(job());
        if (failure && queue->onFailure)
            queue->onFailure(*failure);
    }
    if (--queue->workers == 0)
        queue->done.complete();
}

} // namespace

QCoro::Task<> runAtMost(int limit, std::vector<std::function<QCoro::Task<>()>> jobs,
                        std::function<void(const QString &error)> onFailure)
{
    auto queue = std::make_shared<JobQueue>();
    queue->jobs = std::move(jobs);
    queue->onFailure = std::move(onFailure);
    queue->workers = int(std::min<std::size_t>(std::size_t(std::max(limit, 1)), queue->jobs.size()));
    if (queue->workers == 0)
        co_return;
    const CompletionSignal done = queue->done;
    for (int i = queue->workers; i > 0; --i)
        startDetached(work(queue), queue->onFailure);
    co_await done;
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
