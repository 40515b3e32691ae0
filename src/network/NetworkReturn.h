#pragma once

#include <QObject>

#include <memory>

// Says when the network comes back, where the system tells (through Qt's
// network information: NetworkManager on Linux, the system's reachability on
// macOS). Where it cannot tell, it never says anything, and whoever waits
// for it must also try again by itself.
class NetworkReturn : public QObject
{
    Q_OBJECT
public:
    // Listens to nothing: tests announce the return themselves.
    using QObject::QObject;

    // One for the process, listening to the system.
    static std::shared_ptr<NetworkReturn> system();

signals:
    // The system went from offline (or from reaching only the local network) to online.
    void cameBack();
};
