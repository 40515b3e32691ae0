#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <csignal>

// A process's children as /proc shows them: for the tests that see whether a
// program ended every claude it started.
namespace ChildProcesses {

// The processes whose parent is pid.
inline QList<qint64> of(qint64 pid)
{
    QList<qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 candidate = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            children << candidate;
    }
    return children;
}

inline QString commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().replace('\0', ' ')) : QString();
}

// Running, and not a zombie waiting for its parent.
inline bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

// Those of children still alive, as "pid (command line)".
inline QStringList survivors(const QList<qint64> &children)
{
    QStringList running;
    for (qint64 child : children) {
        if (alive(child))
            running << QStringLiteral("%1 (%2)").arg(child).arg(commandLine(child));
    }
    return running;
}

// Whatever a test's outcome, nothing it started may outlive it.
inline void killAll(const QList<qint64> &children)
{
    for (qint64 child : children)
        ::kill(pid_t(child), SIGKILL);
}

} // namespace ChildProcesses
