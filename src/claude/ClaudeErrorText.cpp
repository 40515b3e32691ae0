#include "claude/ClaudeErrorText.h"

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
