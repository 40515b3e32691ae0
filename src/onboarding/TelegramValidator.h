#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// The outcome of one token check.
struct TelegramValidationResult
{
    bool isValid = false;
    std::optional<QString> username;  // only when valid
    std::optional<QString> firstName; // only when valid
    std::optional<qint64> id;         // only when valid
    std::optional<QString> error;     // a message for the user; only when not valid

    static TelegramValidationResult failure(QString message)
    {
        TelegramValidationResult result;
        result.error = std::move(message);
        return result;
    }
};

// Checks a bot token by asking the Telegram Bot API server who the bot is
// (getMe), and checks the form of a Telegram user ID. Holds no state of its own
// beyond where to ask. No message it gives ever contains the token.
class TelegramValidator
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{std::chrono::seconds(10)};
    // The sample of the token form shown in the format message.
    static inline const QString tokenSample = QStringLiteral("123456789:ABCdef-GHI...");
    static inline const QString formatMessage = QStringLiteral("Invalid token format. Should look like: ") + tokenSample;
    static inline const QString networkErrorMessage = QStringLiteral("Network error - check your internet connection");
    static inline const QString userIdMessage = QStringLiteral("User ID should contain only numbers");
    // No real token is shorter: the wizard does not ask Telegram about one.
    static constexpr int minTokenLength = 20;

    // network: shared with other users of the same connections; null makes one.
    explicit TelegramValidator(QUrl apiServer, std::chrono::milliseconds timeout = defaultTimeout,
                               std::shared_ptr<QNetworkAccessManager> network = nullptr);

    // Never throws: every failure becomes a result that is not valid. The whole
    // exchange (connect, send, answer) is limited to the timeout.
    QCoro::Task<TelegramValidationResult> validateToken(QString token) const;

    // Digits 0-9 only, at least one; no sign, no spaces; leading zeros are fine.
    static bool isValidUserId(const QString &text);
    // The whole text has the form digits, ":", letters, digits, "_" or "-".
    static bool hasTokenForm(const QString &token);
    // For a token saved without asking Telegram: the format message when it
    // cannot be one (shorter than a real token, or not of its form).
    static std::optional<QString> tokenFormProblem(const QString &token);

private:
    QUrl _apiServer;
    std::chrono::milliseconds _timeout;
    std::shared_ptr<QNetworkAccessManager> _network;
};
