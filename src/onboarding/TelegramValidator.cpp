#include "onboarding/TelegramValidator.h"

#include "claude/JsonFields.h"
#include "claude/LenientJson.h"
#include "network/NetworkAccess.h"
#include "telegram/TelegramText.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

const QString &networkErrorMessage = TelegramValidator::networkErrorMessage;
const QString protocolErrorMessage = QStringLiteral("Could not connect to Telegram servers");

// A failure of the answer's content, shown after "Validation failed: ".
struct AnswerError
{
    QString text;
};

// Reading and classifying without the network: what the server's body says.
TelegramValidationResult readAnswer(const QByteArray &body)
{
    const Json answer = LenientJson::parse(std::string_view(body.constData(), size_t(body.size())));
    if (answer.is_discarded())
        throw AnswerError{QStringLiteral("the answer is not valid JSON")};
    if (!answer.is_object())
        throw AnswerError{QStringLiteral("the answer is not a JSON object")};

    const auto optionalString = [](const Json &object, const char *key) -> std::optional<QString> {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string())
            throw AnswerError{QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key))};
        return JsonFields::textOf(*it);
    };

    const auto ok = answer.find("ok");
    if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
        const auto result = answer.find("result");
        if (result == answer.end() || !result->is_object())
            throw AnswerError{QStringLiteral("\"result\" is not an object")};
        TelegramValidationResult valid;
        valid.isValid = true;
        valid.username = optionalString(*result, "username");
        valid.firstName = optionalString(*result, "first_name");
        const auto id = result->find("id");
        if (id != result->end() && !id->is_null()) {
            if (!id->is_number_integer())
                throw AnswerError{QStringLiteral("\"id\" is not an integer")};
            valid.id = id->get<qint64>();
        }
        return valid;
    }
    return TelegramValidationResult::failure(optionalString(answer, "description").value_or(QStringLiteral("Unknown error")));
}

// Failures before any HTTP answer arrived: the connection itself, or the
// protocol spoken on it.
QString transportFailureMessage(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return protocolErrorMessage;
    default:
        return networkErrorMessage;
    }
}

} // namespace

TelegramValidator::TelegramValidator(QUrl apiServer, std::chrono::milliseconds timeout,
                                     std::shared_ptr<QNetworkAccessManager> network)
    : _apiServer(std::move(apiServer)), _timeout(timeout),
      _network(network ? std::move(network) : NetworkAccess::make())
{
}

QCoro::Task<TelegramValidationResult> TelegramValidator::validateToken(QString token) const
{
    if (token.isEmpty())
        co_return TelegramValidationResult::failure(QStringLiteral("Token cannot be empty"));
    if (!ProjectFields::hasTokenForm(token))
        co_return TelegramValidationResult::failure(formatMessage);

    // The frame keeps the connections alive until the answer is in, even when
    // the validator (and the wizard holding it) is gone by then.
    std::shared_ptr<QNetworkAccessManager> network = _network;
    const QUrl url(_apiServer.toString(QUrl::StripTrailingSlash) + QStringLiteral("/bot") + token + QStringLiteral("/getMe"));
    TelegramValidationResult result;
    try {
        const NetworkAccess::Answer answer = co_await NetworkAccess::get(network, QNetworkRequest(url), _timeout);
        if (!answer.httpStatus)
            result = TelegramValidationResult::failure(answer.timedOut ? networkErrorMessage
                                                                        : transportFailureMessage(answer.error));
        else
            result = readAnswer(answer.body);
    } catch (const AnswerError &e) {
        result = TelegramValidationResult::failure(QStringLiteral("Validation failed: ") + e.text);
    } catch (const std::exception &e) {
        result = TelegramValidationResult::failure(QStringLiteral("Validation failed: ") + QString::fromUtf8(e.what()));
    }
    // A server that echoes the request (or a proxy's error page) must not put
    // the token on the screen.
    if (result.error)
        result.error = TelegramText::redactToken(*result.error, token);
    co_return result;
}
