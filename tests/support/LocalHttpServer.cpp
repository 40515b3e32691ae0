#include "LocalHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

LocalHttpServer::LocalHttpServer(QObject *parent) : QObject(parent), _server(new QTcpServer(this))
{
    connect(_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server->nextPendingConnection()) {
            ++_connections;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                _buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
    if (!_server->listen(QHostAddress::LocalHost, 0))
        qFatal("LocalHttpServer: cannot listen: %s", qPrintable(_server->errorString()));
}

LocalHttpServer::~LocalHttpServer()
{
    _server->close();
}

QUrl LocalHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort()));
}

QUrl LocalHttpServer::unusedAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

QList<QByteArray> LocalHttpServer::paths() const
{
    QList<QByteArray> paths;
    for (const Request &request : _requests)
        paths << request.path;
    return paths;
}

bool LocalHttpServer::waitForRequests(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return _requests.size() >= count; }, timeoutMs);
}

void LocalHttpServer::_onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    _requests.append(request);
    _respondTo(socket, _pathAnswers.value(request.path, _answer));
}

void LocalHttpServer::_respondTo(QTcpSocket *socket, const Answer &answer)
{
    QPointer<QTcpSocket> guarded(socket);
    auto respond = [this, guarded, answer] {
        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState)
            return;
        if (answer.drop) {
            guarded->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
        head += "Content-Type: " + answer.contentType + "\r\n";
        if (answer.sendLength)
            head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        guarded->write(head);
        if (answer.trickleMs > 0) {
            _trickle(guarded, answer.body, answer.trickleMs);
        } else {
            guarded->write(answer.body);
            guarded->disconnectFromHost();
        }
    };
    if (answer.delayMs < 0)
        return;
    if (answer.delayMs > 0)
        QTimer::singleShot(answer.delayMs, socket, respond);
    else
        respond();
}

void LocalHttpServer::_trickle(QTcpSocket *socket, QByteArray rest, int intervalMs)
{
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(intervalMs, socket, [this, guarded, rest, intervalMs] {
        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState)
            return;
        if (rest.isEmpty()) {
            guarded->disconnectFromHost();
            return;
        }
        guarded->write(rest.left(1));
        _trickle(guarded, rest.mid(1), intervalMs);
    });
}
