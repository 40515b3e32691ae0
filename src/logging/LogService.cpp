#include "logging/LogService.h"

#include "platform/HomeFolder.h"
#include "platform/PrivateFolder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

// The log quotes prompts and activity: only its owner may read it.
constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

// Characters that a terminal or a text viewer acts on instead of showing them:
// C0 and C1 controls and DEL (a colour, a cleared screen, a bell, a rewritten
// line for whoever runs tail on the log), and the marks that reorder or break
// text. A tab shows as blanks, so it stays.
bool isActedOn(char16_t c)
{
    if (c == u'\t')
        return false;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// text with each such character written as \u and four hex digits.
QString readable(QStringView text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (isActedOn(c.unicode()))
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("DEBUG");
    case LogLevel::info: return QStringLiteral("INFO ");
    case LogLevel::warn: return QStringLiteral("WARN ");
    case LogLevel::error: return QStringLiteral("ERROR");
    }
    return QStringLiteral("INFO ");
}

void printTo(std::FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void printToStdout(const QString &text)
{
    printTo(stdout, text);
}

QString platformName()
{
    // "linux", "macos": the operating system's name in lower case.
    const QString kernel = QSysInfo::kernelType().toLower();
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("macos");
    return kernel.isEmpty() ? QSysInfo::productType().toLower() : kernel;
}

} // namespace

LogService &LogService::instance()
{
    static LogService *service = new LogService;
    return *service;
}

QString LogService::_homeDir()
{
    return homeFolder();
}

QString LogService::formatTimestamp(const QDateTime &time, int micros)
{
    const QDate date = time.date();
    const int year = date.year();
    QString yearText;
    if (year >= 0 && year <= 9999)
        yearText = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    else
        yearText = (year < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                   + QStringLiteral("%1").arg(qAbs(year), 6, 10, QLatin1Char('0'));
    QString text = yearText + time.toString(QStringLiteral("-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QStringList LogService::formatEntry(LogLevel level, const QString &source, const QString &message,
                                    const QString &timestamp)
{
    QStringList lines;
    const QList<QStringView> pieces = QStringView(message).split(QLatin1Char('\n'));
    const QString head = QLatin1Char('[') + timestamp + QStringLiteral("] ");
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // The "\r" of a "\r\n" line end stays with its line; any other is escaped.
        const bool lineEnd = i + 1 < pieces.size() && pieces[i].endsWith(QLatin1Char('\r'));
        const QString text = lineEnd ? readable(pieces[i].chopped(1)) + QLatin1Char('\r') : readable(pieces[i]);
        if (i == 0)
            lines << head + levelName(level) + QLatin1Char(' ') + readable(source).leftJustified(12, QLatin1Char(' '))
                         + QLatin1Char(' ') + text;
        else
            lines << QLatin1Char('[') + timestamp + QLatin1Char(']') + QString(20, QLatin1Char(' ')) + text;
    }
    return lines;
}

QCoro::Task<> LogService::init()
{
    if (_initialized)
        co_return;
    const QString home = _homeDir();
    _logDir = home.isEmpty() ? QStringLiteral(".pendrel-vost/logs") : home + QStringLiteral("/.pendrel-vost/logs");
    _logPath = _logDir + QStringLiteral("/pendrel-vost.log");
    if (!PrivateFolder::make(_logDir))
        throw std::runtime_error(("Cannot create log folder " + _logDir).toStdString());
    // Also closes a folder and a file left open by an earlier version.
    QFile::setPermissions(_logDir, PrivateFolder::ownerOnly);
    QFile::setPermissions(QFileInfo(_logDir).path(), PrivateFolder::ownerOnly);
    if (QFileInfo::exists(_logPath))
        QFile::setPermissions(_logPath, ownerOnlyFile);
    _hasLogFile = true;
    _initialized = true;
    co_await _rotateIfNeeded();
    _writeRaw(QStringLiteral("\n") + QString(60, QLatin1Char('=')) + QStringLiteral("\n"));
    co_await info(QStringLiteral("App"), QStringLiteral("Pendrel Vost started"));
    co_await info(QStringLiteral("App"), QStringLiteral("Platform: ") + platformName());
    co_await info(QStringLiteral("App"), QStringLiteral("Log file: ") + _logPath);
}

QCoro::Task<> LogService::log(LogLevel level, QString source, QString message)
{
    if (!_initialized)
        co_await init();
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const QString timestamp =
        formatTimestamp(QDateTime::fromMSecsSinceEpoch(now / 1000), int(now % 1000));
    for (const QString &line : formatEntry(level, source, message, timestamp)) {
        _writeLine(line);
        if (_echo)
            printTo(stderr, line);
    }
    co_await _rotateIfNeeded();
}

QCoro::Task<> LogService::debug(QString source, QString message) { return log(LogLevel::debug, std::move(source), std::move(message)); }
QCoro::Task<> LogService::info(QString source, QString message) { return log(LogLevel::info, std::move(source), std::move(message)); }
QCoro::Task<> LogService::warn(QString source, QString message) { return log(LogLevel::warn, std::move(source), std::move(message)); }
QCoro::Task<> LogService::error(QString source, QString message) { return log(LogLevel::error, std::move(source), std::move(message)); }

QCoro::Task<> LogService::exception(QString error, QString stackTrace)
{
    co_await log(LogLevel::error, QStringLiteral("Bot"), QStringLiteral("Exception: ") + error);
    co_await log(LogLevel::error, QStringLiteral("Bot"), QStringLiteral("Stack trace:\n") + stackTrace);
}

void LogService::_writeLine(const QString &text)
{
    _writeRaw(text + QLatin1Char('\n'));
}

void LogService::_writeRaw(const QString &text)
{
    if (!_hasLogFile)
        return;
    QFile file(_logPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnlyFile)) {
        printToStdout(QStringLiteral("LogService error: ") + file.errorString());
        return;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        printToStdout(QStringLiteral("LogService error: ") + file.errorString());
    file.close();
}

QCoro::Task<> LogService::_rotateIfNeeded()
{
    if (!_hasLogFile)
        co_return;
    const QFileInfo current(_logPath);
    if (!current.exists() || current.size() < maxFileSize)
        co_return;
    for (int n = 4; n >= 1; --n) {
        const QString name = _logPath + QLatin1Char('.') + QString::number(n);
        if (!QFile::exists(name))
            continue;
        if (n == 4) {
            if (!QFile::remove(name)) {
                printToStdout(QStringLiteral("Log rotation error: cannot delete ") + name);
                co_return;
            }
        } else {
            const QString next = _logPath + QLatin1Char('.') + QString::number(n + 1);
            if (!QFile::rename(name, next)) {
                printToStdout(QStringLiteral("Log rotation error: cannot rename ") + name);
                co_return;
            }
        }
    }
    if (!QFile::rename(_logPath, _logPath + QStringLiteral(".1"))) {
        printToStdout(QStringLiteral("Log rotation error: cannot rename ") + _logPath);
        co_return;
    }
    co_await log(LogLevel::info, QStringLiteral("App"), QStringLiteral("Log rotated"));
}

void logDetached(LogLevel level, const QString &source, const QString &message)
{
    [](LogLevel level, QString source, QString message) -> QCoro::Task<> {
        try {
            co_await LogService::instance().log(level, std::move(source), std::move(message));
        } catch (const std::exception &e) {
            printToStdout(QStringLiteral("LogService error: ") + QString::fromUtf8(e.what()));
        }
    }(level, source, message);
}
