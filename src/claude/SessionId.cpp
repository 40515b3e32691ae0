#include "claude/SessionId.h"

#include <QRegularExpression>

std::optional<SessionId> SessionId::parse(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_][A-Za-z0-9_-]*")));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return SessionId(text);
}
