#include "telegram/BotApiAnswer.h"

#include "telegram/TelegramJson.h"

using json = nlohmann::json;

namespace BotApi {

ApiAnswer interpret(QString method, Exchange exchange, std::chrono::milliseconds limit)
{
    ApiAnswer answer;
    answer.method = std::move(method);
    answer.limit = limit;
    answer.exchange = std::move(exchange);
    if (!answer.answered())
        return answer;
    answer.errorCode = answer.exchange.httpStatus;
    const json body = json::parse(answer.exchange.body.constData(),
                                  answer.exchange.body.constData() + answer.exchange.body.size(), nullptr, false);
    if (!body.is_object() || !body.contains("ok") || !body["ok"].is_boolean()) {
        // A proxy's error page or a cut answer: nothing the API said.
        if (answer.errorCode < 400)
            answer.errorCode = 0;
        return answer;
    }
    answer.ok = body["ok"].get<bool>();
    if (answer.ok) {
        answer.result = body.value("result", json());
        answer.errorCode = 0;
        return answer;
    }
    if (const qint64 code = TelegramJson::integerOf(body, "error_code"); code != 0)
        answer.errorCode = int(code);
    answer.description = TelegramJson::stringOf(body, "description");
    if (const auto it = body.find("parameters"); it != body.end() && it->is_object()) {
        if (const auto retry = it->find("retry_after"); retry != it->end() && retry->is_number_integer())
            answer.retryAfter = retry->get<int>();
    }
    return answer;
}

} // namespace BotApi
