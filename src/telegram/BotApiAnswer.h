#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

// What the Bot API client makes of one HTTP exchange with the server.
namespace BotApi {

// How one HTTP exchange ended.
struct Exchange
{
    enum class End { answered, network, timedOut, stopped };
    End end = End::answered;
    int httpStatus = 0;
    QByteArray body;
    QString networkError; // redacted
};

// One Bot API answer, or why there is none.
struct ApiAnswer
{
    QString method;
    Exchange exchange;
    bool ok = false;
    nlohmann::json result;
    int errorCode = 0; // error_code of the answer, else the HTTP status
    QString description;
    std::optional<int> retryAfter;
    std::chrono::milliseconds limit{0};

    bool answered() const { return exchange.end == Exchange::End::answered; }
    bool stopped() const { return exchange.end == Exchange::End::stopped; }
    bool tokenRejected() const { return answered() && (errorCode == 401 || errorCode == 404); }
    bool conflict() const { return answered() && errorCode == 409; }
    bool tooManyRequests() const { return answered() && errorCode == 429; }
    // Worth another try: the server or the network failed, not the request.
    bool transient() const
    {
        if (!answered())
            return exchange.end != Exchange::End::stopped;
        return errorCode >= 500 || errorCode == 429 || errorCode == 0;
    }
    // The request surely did nothing on the server, so a send may be repeated.
    bool safeToRepeat() const { return answered() && (errorCode == 429 || errorCode >= 500); }

    QString errorText() const
    {
        switch (exchange.end) {
        case Exchange::End::network:
            return QStringLiteral("Network error: ") + exchange.networkError;
        case Exchange::End::timedOut:
            return method + QStringLiteral(" timed out after ") + QString::number(limit.count()) + QStringLiteral(" ms");
        case Exchange::End::stopped:
            return method + QStringLiteral(" stopped");
        case Exchange::End::answered:
            break;
        }
        if (!description.isEmpty())
            return QStringLiteral("Telegram API error ") + QString::number(errorCode) + QStringLiteral(": ") + description;
        return QStringLiteral("Unexpected answer to ") + method + QStringLiteral(" (HTTP ")
               + QString::number(exchange.httpStatus) + QLatin1Char(')');
    }
};

// Reads the answer of method from the end of its exchange.
ApiAnswer interpret(QString method, Exchange exchange, std::chrono::milliseconds limit);

} // namespace BotApi
