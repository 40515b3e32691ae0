/*
 * Starts a task that its caller does not await and logs whatever it throws.
 */
#include "app/DetachedTask.h"

#include <QDebug>

#include <exception>

void startDetached(QCoro::Task<> task, const char *source)
{
    // Task and source are parameters, not captures: the coroutine can outlive this temporary
    // lambda.
    [](QCoro::Task<> task, const char *source) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("[%1] Error: %2").arg(QLatin1String(source), QString::fromUtf8(e.what()));
        } catch (...) {
            qWarning().noquote() << QStringLiteral("[%1] Error: unknown failure").arg(QLatin1String(source));
        }
    }(std::move(task), source);
}
