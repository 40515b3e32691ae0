#include "screens/Detached.h"

#include "logging/LogService.h"

void runDetached(QCoro::Task<> task, QString what)
{
    [](QCoro::Task<> task, QString what) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            logDetached(LogLevel::error, QStringLiteral("App"), what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        }
    }(std::move(task), std::move(what));
}
