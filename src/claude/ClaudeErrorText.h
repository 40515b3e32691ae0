#pragma once

#include <QString>

// What went wrong, as claude's texts say it: an answer or an error output that
// names a rate limit, or a context window too full for the prompt. Each is a
// case-insensitive search of the whole text.
namespace ClaudeErrorText {

// "rate limit" or "rate_limit".
bool isRateLimitError(const QString &text);
// "prompt too long", "prompt is too long", "context limit" or "context window".
bool isContextFullError(const QString &text);

} // namespace ClaudeErrorText
