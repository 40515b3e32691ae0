#include "settings/ProjectFields.h"

#include <QRegularExpression>

namespace ProjectFields {

bool isValidUserId(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    return !text.isEmpty() && digits.match(text).hasMatch();
}

bool hasTokenForm(const QString &token)
{
    static const QRegularExpression form(QStringLiteral("\\A[0-9]+:[A-Za-z0-9_-]+\\z"));
    return form.match(token).hasMatch();
}

std::optional<QString> tokenFormProblem(const QString &token)
{
    if (token.size() < minTokenLength || !hasTokenForm(token))
        return tokenFormatMessage;
    return std::nullopt;
}

} // namespace ProjectFields
