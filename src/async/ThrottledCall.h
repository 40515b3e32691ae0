#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// An action that many changes in a row ask for but that needs doing only once
// for all of them: the first request runs it on the next turn of the event
// loop, and requests meanwhile (and within gap after a run) are folded into
// one run at the end of the gap. A burst of fifty bot starts redraws the tray
// a few times, not fifty.
class ThrottledCall : public QObject
{
    Q_OBJECT
public:
    ThrottledCall(std::chrono::milliseconds gap, std::function<void()> action, QObject *parent = nullptr);

    // Runs the action soon, once for every request made before it runs.
    void request();
    // Runs it now when a request waits; nothing otherwise.
    void flush();
    // The action ran by other means: a waiting request is dropped.
    void cancel();
    bool isPending() const { return _timer.isActive(); }

private:
    void _run();

    std::chrono::milliseconds _gap;
    std::function<void()> _action;
    QTimer _timer;
    QElapsedTimer _sinceRun;
};
