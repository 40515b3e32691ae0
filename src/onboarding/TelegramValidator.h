#pragma once

#include "settings/ProjectFields.h"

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
    static inline const QString &tokenSample = ProjectFields::tokenSample;
    static inline const QString &formatMessage = ProjectFields::tokenFormatMessage;
    static inline const QString networkErrorMessage = QStringLiteral("Network error - check your internet connection");
    static inline const QString &userIdMessage = ProjectFields::userIdMessage;
    // No real token is shorter: the wizard does not ask Telegram about one.
    static constexpr int minTokenLength = ProjectFields::minTokenLength;

    // network: shared with other users of the same connections; null makes one.
    explicit TelegramValidator(QUrl apiServer, std::chrono::milliseconds timeout = defaultTimeout,
                               std::shared_ptr<QNetworkAccessManager> network = nullptr);

    // Never throws: every failure becomes a result that is not valid. The whole
    // exchange (connect, send, answer) is limited to the timeout.
    QCoro::Task<TelegramValidationResult> validateToken(QString token) const;

    // The user ID's rule, as the project form checks it too.
    static bool isValidUserId(const QString &text) { return ProjectFields::isValidUserId(text); }

private:
    QUrl _apiServer;
    std::chrono::milliseconds _timeout;
    std::shared_ptr<QNetworkAccessManager> _network;
};
