/*
 * Accepts local connections, collects bytes per socket until a blank line ends the request head,
 * then looks up the prepared answer by path. The reply goes out from a timer, and the connection
 * is closed after it. Everything runs on the owner's event loop, so a test must keep that loop
 * turning.
 */
#include "FakeHttpServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent), _server(new QTcpServer(this))
{
    _server->listen(QHostAddress::LocalHost, 0);
    connect(_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket *socket = _server->nextPendingConnection()) {
            ++_connections;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The destroyed socket serves only as a key here and is not dereferenced.
            connect(socket, &QObject::destroyed, this, [this, socket] { _buffers.remove(socket); });
        }
    });
}

FakeHttpServer::~FakeHttpServer() = default;

QUrl FakeHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort()));
}

void FakeHttpServer::_onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // The head may arrive in pieces; what came so far stays in the buffer for the next read.
    if (end < 0)
        return;
    // GET requests only: the head is the whole request.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.remove(0, end + 4);
    const QString path = requestLine.size() > 1 ? QString::fromUtf8(requestLine.at(1)) : QString();
    _requests << path;
    const Answer answer = _answers.value(path, Answer{404, QByteArrayLiteral("not found")});
    if (answer.delayMs < 0)
        return;
    // The client may hang up during the delay and the socket be deleted; the guard then turns null
    // and no answer is written.
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(answer.delayMs, this, [this, guarded, answer] {
        if (guarded)
            _answer(guarded, answer);
    });
}

void FakeHttpServer::_answer(QTcpSocket *socket, const Answer &answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n"
                      "Content-Type: application/json\r\nConnection: close\r\n";
    if (answer.sendLength)
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    socket->write(head + "\r\n" + answer.body);
    socket->disconnectFromHost();
}
