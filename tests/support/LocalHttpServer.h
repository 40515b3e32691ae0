#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// A plain HTTP/1.1 server on 127.0.0.1 with an ephemeral port, served from the
// test's own event loop: it records every request and answers each with the
// status and body a test set for its path, or for every path (after an optional
// delay), or never answers, or drops the connection.
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path; // with the query, as sent
        QHash<QByteArray, QByteArray> headers; // lower-case names, values as sent
        QByteArray body;
    };

    struct Answer
    {
        int status = 200;
        QByteArray body = "{}";
        QByteArray contentType = "application/json";
        int delayMs = 0; // -1: never answer
        bool drop = false; // close the connection without an answer
        bool sendLength = true; // false: no Content-Length, the body ends with the connection
        int trickleMs = 0; // > 0: the body goes out one byte at a time, one every trickleMs
    };

    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    QUrl url() const;
    // An address on 127.0.0.1 where nothing listens (connections are refused).
    static QUrl unusedAddress();
    // Every request from now on gets this answer, unless its path has its own.
    void setAnswer(Answer answer) { _answer = std::move(answer); }
    // Requests for this path (with the query, as sent) get this answer.
    void setAnswer(const QByteArray &path, Answer answer) { _pathAnswers.insert(path, std::move(answer)); }

    const QList<Request> &requests() const { return _requests; }
    QList<QByteArray> paths() const;
    int connectionsAccepted() const { return _connections; }
    bool waitForRequests(int count, int timeoutMs = 5000) const;

private:
    void _onReadyRead(QTcpSocket *socket);
    void _respondTo(QTcpSocket *socket, const Answer &answer);
    void _trickle(QTcpSocket *socket, QByteArray rest, int intervalMs);

    QTcpServer *_server;
    Answer _answer;
    QHash<QByteArray, Answer> _pathAnswers;
    QHash<QTcpSocket *, QByteArray> _buffers;
    QList<Request> _requests;
    int _connections = 0;
};
