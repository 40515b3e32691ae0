#include "telegram/TelegramClientPrivate.h"

#include "async/CompletionSignal.h"

#include <QNetworkRequest>

using json = nlohmann::json;
using BotApi::ApiAnswer;
using BotApi::Exchange;
using std::chrono::milliseconds;
using TelegramWire::PrivatePtr;
using TelegramWire::ReplyFactory;

QCoro::Task<Exchange> TelegramWire::exchange(PrivatePtr d, ReplyFactory start, milliseconds limit, bool pollRequest, bool totalLimit)
{
    QNetworkReply *reply = start(*d->nam);
    if (pollRequest)
        d->pollReply = reply;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    if (totalLimit) {
        QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
            timedOut = true;
            reply->abort();
        });
        timer.start(limit);
    }
    if (!reply->isFinished()) {
        // Resumed from the event loop rather than inside finished(): stop()
        // aborts replies, and abort() emits finished() on its caller's stack.
        CompletionSignal finished;
        QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.complete(); });
        co_await finished;
    }
    timer.stop();

    Exchange result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->property(stoppedProperty).toBool()) {
        result.end = Exchange::End::stopped;
    } else if (timedOut || (reply->error() == QNetworkReply::OperationCanceledError && !status.isValid())) {
        result.end = Exchange::End::timedOut;
    } else if (status.isValid()) {
        result.httpStatus = status.toInt();
        result.body = reply->readAll();
    } else {
        result.end = Exchange::End::network;
        result.networkError = d->redact(reply->errorString());
    }
    reply->deleteLater();
    co_return result;
}

QCoro::Task<ApiAnswer> TelegramWire::apiCall(PrivatePtr d, QString method, json params, milliseconds limit, bool pollRequest)
{
    const QUrl url = d->methodUrl(method);
    const QByteArray body = QByteArray::fromStdString(params.dump());
    ReplyFactory start = [url, body](QNetworkAccessManager &nam) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        return nam.post(request, body);
    };
    Exchange result = co_await exchange(d, std::move(start), limit, pollRequest, true);
    co_return BotApi::interpret(std::move(method), std::move(result), limit);
}

TelegramError TelegramWire::errorOf(const PrivatePtr &d, const ApiAnswer &answer)
{
    return TelegramError(d->redact(answer.errorText()), answer.answered() ? answer.errorCode : 0,
                         answer.tokenRejected(), answer.retryAfter);
}
