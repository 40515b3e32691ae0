#pragma once

#include <QString>

#include <optional>

// What went wrong, as claude's texts say it: an answer or an error output that
// names a rate limit, or a context window too full for the prompt. Each is a
// case-insensitive search of the whole text.
namespace ClaudeErrorText {

// "rate limit" or "rate_limit".
bool isRateLimitError(const QString &text);
// "prompt too long", "prompt is too long", "context limit" or "context window".
bool isContextFullError(const QString &text);
// The reset time (seconds since the epoch) of a text that says the usage limit
// was reached in the form "...usage limit reached|1798860746"; none otherwise.
std::optional<qint64> usageLimitReset(const QString &text);

} // namespace ClaudeErrorText
