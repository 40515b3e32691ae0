#include "network/WakeWatch.h"

#include <QDateTime>
#include <QTimer>

WakeWatch::WakeWatch(Heartbeat heartbeat, std::shared_ptr<NetworkReturn> network, QObject *parent)
    : QObject(parent), _heartbeat(std::move(heartbeat)), _network(std::move(network))
{
    if (!_heartbeat.clock)
        _heartbeat.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (_network)
        connect(_network.get(), &NetworkReturn::cameBack, this, &WakeWatch::woke);
    _lastBeat = _heartbeat.clock();
    _timer = new QTimer(this);
    // Coarse: a beat costs nothing, and only a late one by many seconds counts.
    _timer->setTimerType(Qt::CoarseTimer);
    connect(_timer, &QTimer::timeout, this, &WakeWatch::_beat);
    _timer->start(_heartbeat.interval);
}

void WakeWatch::_beat()
{
    const qint64 now = _heartbeat.clock();
    const qint64 late = now - _lastBeat - _heartbeat.interval.count();
    _lastBeat = now;
    if (late > _heartbeat.lateBy.count())
        emit woke();
}

std::shared_ptr<WakeWatch> WakeWatch::system()
{
    static std::weak_ptr<WakeWatch> shared;
    if (std::shared_ptr<WakeWatch> existing = shared.lock())
        return existing;
    auto made = std::make_shared<WakeWatch>(Heartbeat{}, NetworkReturn::system());
    shared = made;
    return made;
}
