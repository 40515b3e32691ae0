#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

// Runs the event loop until predicate holds (checked every millisecond) or
// timeoutMs passes. Unlike QTest::qWaitFor it never sleeps between events, so
// the program and the fakes answer as they would in the application.
inline bool runUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    if (predicate())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (predicate())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return predicate();
}

inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
