#include "onboarding/NetworkAccess.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QTimer>

namespace NetworkAccess {

namespace {

// Cuts the exchange off after limit, whatever state it is in. A transfer
// timeout alone would let a server that trickles bytes keep it going.
void limit(QNetworkReply *reply, std::chrono::milliseconds duration, std::shared_ptr<bool> timedOut)
{
    QTimer::singleShot(duration, reply, [reply, timedOut] {
        if (reply->isFinished())
            return;
        if (timedOut)
            *timedOut = true;
        reply->abort();
    });
}

} // namespace

std::shared_ptr<QNetworkAccessManager> make()
{
    return std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                  [](QNetworkAccessManager *network) { network->deleteLater(); });
}

QCoro::Task<Answer> get(std::shared_ptr<QNetworkAccessManager> network, QNetworkRequest request,
                        std::chrono::milliseconds duration)
{
    Answer answer;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network->get(request);
    auto timedOut = std::make_shared<bool>(false);
    limit(reply, duration, timedOut);
    co_await reply;
    answer.timedOut = *timedOut;
    answer.error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !answer.timedOut) {
        answer.httpStatus = status.toInt();
        answer.body = reply->readAll();
    }
    reply->deleteLater();
    co_return answer;
}

void postAndForget(std::shared_ptr<QNetworkAccessManager> network, QNetworkRequest request, QByteArray body,
                   std::chrono::milliseconds duration)
{
    QNetworkReply *reply = network->post(request, body);
    limit(reply, duration, nullptr);
    // The share of the manager travels with the reply until it has finished.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, network] { reply->deleteLater(); });
}

} // namespace NetworkAccess
