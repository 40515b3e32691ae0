#include "async/ThrottledCall.h"

ThrottledCall::ThrottledCall(std::chrono::milliseconds gap, std::function<void()> action, QObject *parent)
    : QObject(parent), _gap(gap), _action(std::move(action))
{
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &ThrottledCall::_run);
}

void ThrottledCall::request()
{
    if (_timer.isActive())
        return;
    const qint64 gap = qint64(_gap.count());
    const qint64 wait = _sinceRun.isValid() ? qMax<qint64>(0, gap - _sinceRun.elapsed()) : 0;
    _timer.start(int(wait));
}

void ThrottledCall::flush()
{
    if (_timer.isActive())
        _run();
}

void ThrottledCall::cancel()
{
    _timer.stop();
    _sinceRun.start();
}

void ThrottledCall::_run()
{
    _timer.stop();
    _sinceRun.start();
    if (_action)
        _action();
}
