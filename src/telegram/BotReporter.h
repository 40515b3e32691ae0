#pragma once

#include "logging/LogService.h"

#include <QString>

#include <functional>

// The two logs of one bot: the project's activity log (its onLog callback)
// and the application's log file. The bot token is taken out of every line
// before it goes to either.
class BotReporter
{
public:
    BotReporter(QString botToken, std::function<void(const QString &)> onLog);

    // A line for the project's activity log.
    void report(const QString &text) const;
    // A line for the log file, under tag.
    void log(LogLevel level, const QString &message, const QString &tag = QStringLiteral("Bot")) const;
    // A caught failure: its text and where it was caught (C++ has no stack trace).
    void exception(const QString &error, const QString &where) const;
    // text without the bot token, plain or percent-encoded.
    QString redact(const QString &text) const;
    // For Async::startDetached: a failure of what is written to the log file.
    std::function<void(const QString &)> failureLogger(QString what) const;

private:
    QString _token;
    std::function<void(const QString &)> _onLog;
};
