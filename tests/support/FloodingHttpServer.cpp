#include "FloodingHttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

FloodingHttpServer::FloodingHttpServer()
{
    std::promise<quint16> port;
    std::future<quint16> listening = port.get_future();
    _thread = std::thread([this, &port] { _serve(port); });
    _port = listening.get();
}

FloodingHttpServer::~FloodingHttpServer()
{
    _stopping = true;
    _thread.join();
}

QUrl FloodingHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

void FloodingHttpServer::_serve(std::promise<quint16> &port)
{
    // Only blocking calls: this thread has no event loop.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("FloodingHttpServer: cannot listen: %s", qPrintable(server.errorString()));
    port.set_value(server.serverPort());
    while (!_stopping && !server.waitForNewConnection(50)) {
    }
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    if (!socket)
        return;
    QByteArray request;
    while (!_stopping && !request.contains("\r\n\r\n") && socket->state() == QAbstractSocket::ConnectedState) {
        if (socket->waitForReadyRead(50))
            request += socket->readAll();
    }
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    const QByteArray chunk(64 * 1024, ' ');
    const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    while (!_stopping && socket->state() == QAbstractSocket::ConnectedState) {
        if (socket->bytesToWrite() < 4 * framed.size()) {
            socket->write(framed);
            _sent += framed.size();
        }
        socket->waitForBytesWritten(50);
        // A closed connection shows as readable with nothing to read.
        if (socket->waitForReadyRead(0))
            socket->readAll();
    }
    _clientLeft = true;
    socket->abort();
}
