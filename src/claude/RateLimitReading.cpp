#include "claude/RateLimitReading.h"

#include "claude/JsonFields.h"

#include <algorithm>
#include <cmath>

using nlohmann::json;

namespace {

std::optional<qint64> resetTime(const json &object)
{
    const auto it = object.find("resetsAt");
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double seconds = it->get<double>();
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > double(RateLimitReading::latestReset))
        return std::nullopt;
    return qint64(seconds);
}

std::optional<double> share(const json &object)
{
    const auto it = object.find("utilization");
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || value < 0)
        return std::nullopt;
    // A share above 1 is a window overdrawn: as full as it gets.
    return std::min(value, 1.0);
}

} // namespace

std::optional<RateLimitReading> RateLimitReading::fromEvent(const json &event)
{
    if (!event.is_object() || JsonFields::text(event, "type") != QLatin1String("rate_limit_event"))
        return std::nullopt;
    const auto info = event.find("rate_limit_info");
    if (info == event.end() || !info->is_object())
        return std::nullopt;

    RateLimitReading reading;
    const QString status = JsonFields::text(*info, "status");
    reading.window = JsonFields::text(*info, "rateLimitType");
    reading.resetsAt = resetTime(*info);
    reading.utilization = share(*info);

    // The windows say how much of each is used; the one used most speaks for all.
    bool windowWarns = false;
    const auto windows = info->find("unifiedWindows");
    if (windows != info->end() && windows->is_object()) {
        std::optional<double> highest;
        for (auto it = windows->begin(); it != windows->end(); ++it) {
            if (!it->is_object())
                continue;
            const std::optional<double> used = share(*it);
            if (!used || (highest && *used <= *highest))
                continue;
            highest = used;
            reading.utilization = used;
            reading.window = QString::fromStdString(it.key());
            if (const std::optional<qint64> reset = resetTime(*it))
                reading.resetsAt = reset;
            windowWarns = JsonFields::text(*it, "status") == QLatin1String("allowed_warning");
        }
    }

    if (status == QLatin1String("rejected"))
        reading.status = Status::rejected;
    else if (status == QLatin1String("allowed_warning") || windowWarns
             || (reading.utilization && *reading.utilization > warningShare))
        reading.status = Status::warning;
    return reading;
}

bool RateLimitReading::nearLimit() const
{
    return status == Status::warning && resetsAt && utilization && *utilization > warningShare;
}

QString RateLimitReading::windowName() const
{
    if (window == QLatin1String("five_hour"))
        return QStringLiteral("5-hour");
    if (window == QLatin1String("seven_day"))
        return QStringLiteral("weekly");
    if (window == QLatin1String("seven_day_opus"))
        return QStringLiteral("weekly Opus");
    if (window == QLatin1String("seven_day_sonnet"))
        return QStringLiteral("weekly Sonnet");
    if (window.isEmpty())
        return QStringLiteral("usage");
    QString name = window;
    return name.replace(QLatin1Char('_'), QLatin1Char(' '));
}
