#include "onboarding/OnboardingEvents.h"

#include "network/NetworkAccess.h"

#include <QNetworkRequest>

#include <nlohmann/json.hpp>

OnboardingEvents::OnboardingEvents(QUrl makerApiServer, QString installId, std::chrono::milliseconds timeout,
                                   std::shared_ptr<QNetworkAccessManager> network)
    : _server(std::move(makerApiServer)), _installId(std::move(installId)), _timeout(timeout),
      _network(network ? std::move(network) : NetworkAccess::make())
{
}

QByteArray OnboardingEvents::body(const QString &event, const QString &installId)
{
    const nlohmann::ordered_json json = {{"event", event.toStdString()}, {"installId", installId.toStdString()}};
    return QByteArray::fromStdString(json.dump());
}

void OnboardingEvents::send(const QString &event) const
{
    if (!isConfigured())
        return;
    QNetworkRequest request(QUrl(_server.toString(QUrl::StripTrailingSlash) + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    NetworkAccess::postAndForget(_network, request, body(event, _installId), _timeout);
}
