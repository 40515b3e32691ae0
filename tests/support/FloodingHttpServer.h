#pragma once

#include <QUrl>

#include <atomic>
#include <future>
#include <thread>

// A hostile HTTP server on 127.0.0.1: it answers the first request with a
// chunked body that never ends, written as fast as the client takes it. It
// runs on a thread of its own, so it keeps pace as a server in another
// process would, whatever the test's event loop is doing.
class FloodingHttpServer
{
public:
    FloodingHttpServer();
    ~FloodingHttpServer();

    QUrl url() const;
    // Body bytes written to the client so far (chunk framing included).
    qint64 bytesSent() const { return _sent.load(); }
    // True once the client has closed the connection.
    bool clientLeft() const { return _clientLeft.load(); }

private:
    void _serve(std::promise<quint16> &port);

    quint16 _port = 0;
    std::atomic<qint64> _sent{0};
    std::atomic<bool> _clientLeft{false};
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};
