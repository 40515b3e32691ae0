#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, served from the
// test's own event loop: each path answers with the status and body it was
// given, after an optional delay, or never. Records the paths asked.
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        int delayMs = 0;          // before answering; -1: never answer
        bool sendLength = true;   // false: no Content-Length, the body ends with the connection
    };

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    QUrl url() const;
    void setAnswer(const QString &path, Answer answer) { _answers.insert(path, std::move(answer)); }
    // Paths without an answer get 404.
    const QList<QString> &requests() const { return _requests; }
    int connectionsAccepted() const { return _connections; }

private:
    void _onReadyRead(QTcpSocket *socket);
    void _answer(QTcpSocket *socket, const Answer &answer);

    QTcpServer *_server;
    QHash<QString, Answer> _answers;
    QHash<QTcpSocket *, QByteArray> _buffers;
    QList<QString> _requests;
    int _connections = 0;
};
