#include "claude/ClaudeErrorText.h"

#include "claude/RateLimitReading.h"

#include <QRegularExpression>

namespace {

bool containsAny(const QString &text, std::initializer_list<QLatin1String> markers)
{
    for (const QLatin1String marker : markers) {
        if (text.contains(marker, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

bool ClaudeErrorText::isRateLimitError(const QString &text)
{
    return containsAny(text, {QLatin1String("rate limit"), QLatin1String("rate_limit")});
}

bool ClaudeErrorText::isContextFullError(const QString &text)
{
    return containsAny(text, {QLatin1String("prompt too long"), QLatin1String("prompt is too long"),
                              QLatin1String("context limit"), QLatin1String("context window")});
}

std::optional<qint64> ClaudeErrorText::usageLimitReset(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral("limit reached\\|(\\d{1,11})(?!\\d)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = marker.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 seconds = match.captured(1).toLongLong();
    if (seconds <= 0 || seconds > RateLimitReading::latestReset)
        return std::nullopt;
    return seconds;
}
