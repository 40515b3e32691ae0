#include "app/SingleInstance.h"

#include "platform/PrivateFolder.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace {
const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray shownAnswer = QByteArrayLiteral("shown\n");
const QByteArray noWindowAnswer = QByteArrayLiteral("no window\n");
} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent), _folder(std::move(folder)), _lock(QDir(_folder).filePath(QStringLiteral("instance.lock")))
{
    // Never stale by age: only a lock whose process is gone is taken over.
    _lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockPath() const
{
    return QDir(_folder).filePath(QStringLiteral("instance.lock"));
}

QString SingleInstance::socketPath() const
{
    return QDir(_folder).filePath(QStringLiteral("instance.socket"));
}

bool SingleInstance::acquire()
{
    // The settings will live here too: the folder is the owner's only.
    PrivateFolder::make(_folder);
    if (!_lock.tryLock(0)) {
        if (_lock.error() == QLockFile::LockFailedError)
            return _takeOverUnreadableLock();
        // The lock cannot be written at all (a read-only folder): running without
        // the guard beats not starting.
        qWarning().noquote() << QStringLiteral("[Init] Cannot take the instance lock %1; going on without it")
                                    .arg(lockPath());
        return true;
    }
    _listen();
    return true;
}

bool SingleInstance::_holderNamed() const
{
    qint64 pid = 0;
    QString hostName;
    QString appName;
    return _lock.getLockInfo(&pid, &hostName, &appName);
}

bool SingleInstance::_holderAnswers() const
{
    // An instance that has just made the lock writes into it and listens right
    // after: give it a moment before calling the lock abandoned.
    const QDeadlineTimer deadline(holderGraceMs);
    do {
        if (_holderNamed())
            return true;
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(50))
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

bool SingleInstance::_takeOverUnreadableLock()
{
    // A lock naming its process was judged by QLockFile: that process runs.
    if (_holderNamed())
        return false;
    // An empty or garbled lock (a crash between making and writing it) names no
    // process, and QLockFile would keep it for good. The socket tells instead:
    // an instance that holds the lock answers on it.
    if (_holderAnswers())
        return false;
    // QLockFile's own convention, so two starts never both remove a lock.
    QLockFile removal(lockPath() + QStringLiteral(".rmlock"));
    if (!removal.tryLock(0))
        return false;
    if (_holderNamed() || !_lock.removeStaleLockFile() || !_lock.tryLock(0))
        return false;
    qWarning().noquote() << QStringLiteral("[Init] Took over the unreadable instance lock ") + lockPath();
    _listen();
    return true;
}

void SingleInstance::_listen()
{
    // A socket left by a crashed instance is ours to replace now.
    QLocalServer::removeServer(socketPath());
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
    if (!_server->listen(socketPath()))
        qWarning().noquote() << QStringLiteral("[Init] Cannot listen for other starts: ") + _server->errorString();
}

void SingleInstance::_onConnection()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray request = socket->readLine();
            if (request == showRequest) {
                socket->write(_withoutWindow ? noWindowAnswer : shownAnswer);
                socket->flush();
                emit showRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

SingleInstance::ShowAnswer SingleInstance::askRunningInstanceToShow(int timeoutMs)
{
    // The first instance may still be starting: try again until the deadline.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(showRequest);
            socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
            while (!socket.canReadLine() && socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            }
            const QByteArray answer = socket.canReadLine() ? socket.readLine() : QByteArray();
            if (answer == shownAnswer)
                return ShowAnswer::shown;
            if (answer == noWindowAnswer)
                return ShowAnswer::noWindow;
        }
        QThread::msleep(50);
    }
    return ShowAnswer::none;
}
