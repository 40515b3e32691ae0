#include "telegram/BotReporter.h"

#include "telegram/TelegramText.h"

BotReporter::BotReporter(QString botToken, std::function<void(const QString &)> onLog)
    : _token(std::move(botToken)), _onLog(std::move(onLog))
{
}

void BotReporter::report(const QString &text) const
{
    if (_onLog)
        _onLog(redact(text));
}

void BotReporter::log(LogLevel level, const QString &message, const QString &tag) const
{
    logDetached(level, tag, redact(message));
}

void BotReporter::exception(const QString &error, const QString &where) const
{
    [](QString error, QString where) -> QCoro::Task<> {
        try {
            co_await LogService::instance().exception(std::move(error), std::move(where));
        } catch (const std::exception &) {
        }
    }(redact(error), where);
}

QString BotReporter::redact(const QString &text) const
{
    return TelegramText::redactToken(text, _token);
}

std::function<void(const QString &)> BotReporter::failureLogger(QString what) const
{
    const QString token = _token;
    return [what, token](const QString &error) {
        logDetached(LogLevel::error, QStringLiteral("Bot"),
                    what + QStringLiteral(" failed: ") + TelegramText::redactToken(error, token));
    };
}
