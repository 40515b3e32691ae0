#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// What one rate_limit_event of claude says about the account's usage limits
// (claude prints them only for a subscription login): whether the request was
// refused, the window nearest its limit, how much of it is used and when it
// resets. Read leniently: a member of the wrong type or out of range counts
// as absent.
struct RateLimitReading
{
    enum class Status {
        allowed,  // nothing to say, or use is below the warning mark
        warning,  // allowed, but a window is close to its limit
        rejected, // the limit was reached: claude refused the request
    };
    Status status = Status::allowed;
    // When the limit (or the window nearest it) resets, in seconds since the epoch.
    std::optional<qint64> resetsAt;
    // claude's name of the window: "five_hour", "seven_day", ...; "" when not named.
    QString window;
    // How much of that window is used, from 0 to 1.
    std::optional<double> utilization;

    // Above this share of a window, an answer carries a warning.
    static constexpr double warningShare = 0.9;
    // Reset times beyond this (the year 3000) are not believed.
    static constexpr qint64 latestReset = 32503680000;

    // The reading of a rate_limit_event; none for any other object or one
    // without a rate_limit_info object.
    static std::optional<RateLimitReading> fromEvent(const nlohmann::json &event);

    bool limitReached() const { return status == Status::rejected; }
    // Allowed, with a window used above the warning share and a reset time.
    bool nearLimit() const;
    // The window as a person says it: "5-hour", "weekly", ...
    QString windowName() const;
};
