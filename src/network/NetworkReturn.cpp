#include "network/NetworkReturn.h"

#include <QNetworkInformation>

std::shared_ptr<NetworkReturn> NetworkReturn::system()
{
    static std::weak_ptr<NetworkReturn> shared;
    if (std::shared_ptr<NetworkReturn> existing = shared.lock())
        return existing;
    auto made = std::make_shared<NetworkReturn>();
    shared = made;
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return made;
    QNetworkInformation *information = QNetworkInformation::instance();
    NetworkReturn *announcer = made.get();
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, announcer,
                     [announcer](QNetworkInformation::Reachability reachability) {
                         if (reachability == QNetworkInformation::Reachability::Online)
                             emit announcer->cameBack();
                     });
    return made;
}
