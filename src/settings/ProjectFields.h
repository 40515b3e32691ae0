#pragma once

#include <QString>

#include <optional>

// What a project's bot token and user ID fields may hold: the rules the wizard
// checks as the user types and the project form checks before it saves.
namespace ProjectFields {

// The sample of the token form shown in the format message.
inline const QString tokenSample = QStringLiteral("123456789:ABCdef-GHI...");
inline const QString tokenFormatMessage = QStringLiteral("Invalid token format. Should look like: ") + tokenSample;
inline const QString userIdMessage = QStringLiteral("User ID should contain only numbers");
// No real token is shorter.
inline constexpr int minTokenLength = 20;

// Digits 0-9 only, at least one; no sign, no spaces; leading zeros are fine.
bool isValidUserId(const QString &text);
// The whole text has the form digits, ":", letters, digits, "_" or "-".
bool hasTokenForm(const QString &token);
// For a token saved without asking Telegram: the format message when it
// cannot be one (shorter than a real token, or not of its form).
std::optional<QString> tokenFormProblem(const QString &token);

} // namespace ProjectFields
