#pragma once

#include "network/NetworkReturn.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

// Says when the machine has woken from sleep or the network has come back,
// the moments a long poll's connection may be dead while it waits out its
// limit. Sleep shows as a heartbeat that comes far later than asked: Qt's
// timers run on a clock that stands still while the machine sleeps, the wall
// clock does not.
class WakeWatch : public QObject
{
    Q_OBJECT
public:
    struct Heartbeat
    {
        std::chrono::milliseconds interval{std::chrono::seconds(3)};
        // A beat later than this past its time means the machine slept.
        std::chrono::milliseconds lateBy{std::chrono::seconds(10)};
        // Milliseconds since the epoch (null: the wall clock).
        std::function<qint64()> clock;
    };

    // Listens to nothing: tests announce the wake themselves.
    using QObject::QObject;
    // A heartbeat, and the network's return when network is given.
    WakeWatch(Heartbeat heartbeat, std::shared_ptr<NetworkReturn> network, QObject *parent = nullptr);

    // One for the process: the heartbeat and the system's network information.
    static std::shared_ptr<WakeWatch> system();

signals:
    void woke();

private:
    void _beat();

    Heartbeat _heartbeat;
    std::shared_ptr<NetworkReturn> _network;
    QTimer *_timer = nullptr;
    qint64 _lastBeat = 0;
};
