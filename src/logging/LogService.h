#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QString>

enum class LogLevel { debug, info, warn, error };

// The process-wide diagnostic log: one file under ~/.pendrel-vost/logs, appended
// line by line and rotated into four older copies once it reaches 1 MiB. The
// file stays open between lines; it is opened anew after a rotation, and when
// the file at the path is no longer the one open (removed, moved away or
// replaced by someone else). Nothing is buffered and nothing is read back.
class LogService
{
public:
    // The one log of the process, created on first use and never destroyed.
    static LogService &instance();

    // A separate log, for tests only; the application uses instance().
    LogService() = default;
    LogService(const LogService &) = delete;
    LogService &operator=(const LogService &) = delete;

    // Creates the log folder, rotates a file left at or over the limit and writes
    // the start banner. Does nothing once done. Throws std::runtime_error when the
    // log folder cannot be created.
    QCoro::Task<> init();

    QCoro::Task<> log(LogLevel level, QString source, QString message);
    QCoro::Task<> debug(QString source, QString message);
    QCoro::Task<> info(QString source, QString message);
    QCoro::Task<> warn(QString source, QString message);
    QCoro::Task<> error(QString source, QString message);
    // Two error entries under "Bot": the error's text, then the stack trace.
    QCoro::Task<> exception(QString error, QString stackTrace);

    // From now on every entry is also written to standard error: a run
    // without a window shows its log where its service manager collects it.
    void echoToStandardError() { _echo = true; }

    QString logPath() const { return _logPath; }
    bool isInitialized() const { return _initialized; }

    static constexpr qint64 maxFileSize = 1024 * 1024;

    // Helpers that only format; public so tests can check the layout directly.
    // micros: the microseconds within the millisecond of time (0 to 999).
    // formatEntry writes the control characters of source and message (and
    // the marks that reorder text) as \u and four hex digits, so that reading
    // the log in a terminal runs none of them.
    static QString formatTimestamp(const QDateTime &time, int micros = 0);
    static QStringList formatEntry(LogLevel level, const QString &source, const QString &message,
                                   const QString &timestamp);

private:
    void _writeLine(const QString &text);
    void _writeRaw(const QString &text);
    // Closes the open file when the path no longer leads to it, so that the
    // next line goes to the path (and creates the file there).
    void _followPath();
    QCoro::Task<> _rotateIfNeeded();
    static QString _homeDir();

    QString _logDir;
    QString _logPath;
    bool _hasLogFile = false; // set by init: lines may be written from then on
    QFile _file;              // the current file, while open
    quint64 _fileDevice = 0;  // which file _file is, to tell it from a later one at the path
    quint64 _fileInode = 0;
    bool _initialized = false;
    bool _echo = false;
};

// Writes an entry without waiting for it. Every log call finishes its file work
// before its first suspension, so nothing is lost when the caller moves on.
void logDetached(LogLevel level, const QString &source, const QString &message);
