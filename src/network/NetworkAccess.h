#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// The application's plain HTTP exchanges (the onboarding wizard's, the update
// check): a GET whose whole exchange is limited in time and, if asked, in
// size, and a POST whose answer nobody waits for.
namespace NetworkAccess {

// A manager that may be released from inside one of its replies' signals: the
// last owner lets go through deleteLater. Requests in flight hold a share, so
// they end normally even when the object that started them is gone.
std::shared_ptr<QNetworkAccessManager> make();

struct Answer
{
    std::optional<int> httpStatus; // absent when no HTTP answer arrived
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool timedOut = false; // the limit passed (the request was aborted)
    bool tooLarge = false; // the body passed maxBodyBytes (reading stopped, the request was aborted)
};

// Never throws. limit covers connecting, sending and the whole answer. With
// maxBodyBytes, no more than that is read: a longer body ends the exchange.
QCoro::Task<Answer> get(std::shared_ptr<QNetworkAccessManager> network, QNetworkRequest request,
                        std::chrono::milliseconds limit, std::optional<qint64> maxBodyBytes = std::nullopt);

// Sends the request and forgets it: the answer is not read, failures are
// silent, and the exchange is cut off after limit.
void postAndForget(std::shared_ptr<QNetworkAccessManager> network, QNetworkRequest request, QByteArray body,
                   std::chrono::milliseconds limit);

} // namespace NetworkAccess
