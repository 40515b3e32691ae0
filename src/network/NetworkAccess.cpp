#include "network/NetworkAccess.h"

#include <QCoroNetworkReply>
#include <QMetaObject>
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

// Ends the exchange once the body passes most bytes. Qt stops reading from the
// connection when the reply's buffer is full, so a body that never ends costs
// no more than the limit while the abort waits; it is queued so the reply
// never finishes inside its own signal. The check runs on every arrival, as
// the progress signal is held back while data comes quickly.
void bound(QNetworkReply *reply, qint64 most, std::shared_ptr<bool> tooLarge)
{
    reply->setReadBufferSize(most + 1);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, most, tooLarge] {
        if (*tooLarge || reply->bytesAvailable() <= most)
            return;
        *tooLarge = true;
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
}

} // namespace

std::shared_ptr<QNetworkAccessManager> make()
{
    return std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                  [](QNetworkAccessManager *network) { network->deleteLater(); });
}

QCoro::Task<Answer> get(std::shared_ptr<QNetworkAccessManager> network, QNetworkRequest request,
                        std::chrono::milliseconds duration, std::optional<qint64> maxBodyBytes)
{
    Answer answer;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network->get(request);
    auto timedOut = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    limit(reply, duration, timedOut);
    if (maxBodyBytes)
        bound(reply, *maxBodyBytes, tooLarge);
    co_await reply;
    answer.timedOut = *timedOut;
    answer.tooLarge = *tooLarge;
    answer.error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !answer.timedOut && !answer.tooLarge) {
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
