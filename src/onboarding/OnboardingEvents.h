#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

// Tells the maker's API server how far a new user got ("started",
// "claudecli_complete"). Fire and forget: nothing waits for the answer, and
// every failure is silent. With no server configured nothing is sent at all.
class OnboardingEvents
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{std::chrono::seconds(5)};
    static inline const QString path = QStringLiteral("/v1/events/onboarding");

    OnboardingEvents(QUrl makerApiServer, QString installId, std::chrono::milliseconds timeout = defaultTimeout,
                     std::shared_ptr<QNetworkAccessManager> network = nullptr);

    bool isConfigured() const { return !_server.isEmpty(); }
    void send(const QString &event) const;

    // The body: {"event": ..., "installId": ...}, in that order, UTF-8.
    static QByteArray body(const QString &event, const QString &installId);

private:
    QUrl _server;
    QString _installId;
    std::chrono::milliseconds _timeout;
    std::shared_ptr<QNetworkAccessManager> _network;
};
