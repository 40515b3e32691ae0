#include "telegram/BotApiAnswer.h"

#include "claude/LenientJson.h"
#include "telegram/TelegramJson.h"

#include <algorithm>
#include <limits>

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
    const QByteArray &text = answer.exchange.body;
    json body = LenientJson::parse(std::string_view(text.constData(), size_t(text.size())));
    const auto ok = body.find("ok");
    if (ok == body.end() || !ok->is_boolean()) {
        // A proxy's error page or a cut answer: nothing the API said.
        if (answer.errorCode < 400)
            answer.errorCode = 0;
        return answer;
    }
    answer.ok = ok->get<bool>();
    if (answer.ok) {
        if (const auto result = body.find("result"); result != body.end())
            answer.result = std::move(*result);
        answer.errorCode = 0;
        return answer;
    }
    if (const int code = TelegramJson::smallIntegerOf(body, "error_code"); code != 0)
        answer.errorCode = code;
    answer.description = TelegramJson::stringOf(body, "description");
    if (const auto it = body.find("parameters"); it != body.end() && it->is_object()) {
        if (const auto retry = it->find("retry_after"); retry != it->end() && retry->is_number_integer())
            answer.retryAfter = int(std::clamp<qint64>(TelegramJson::integerOf(*it, "retry_after"), 0,
                                                       std::numeric_limits<int>::max()));
    }
    return answer;
}

} // namespace BotApi
