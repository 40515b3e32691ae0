#pragma once

#include "support/TestHome.h"
#include "telegram/BotConfig.h"

#include <QUrl>

#include <chrono>

// A bot environment for tests: the fake server's address, claude looked for in
// the test's home only, a health check that stays out of the way, and a client
// that polls briefly and retries fast.
// Tests shorten the other timings they exercise.
inline BotEnvironment quickBotEnvironment(const QUrl &server)
{
    using namespace std::chrono_literals;
    BotEnvironment environment;
    environment.telegramApiServer = server;
    environment.claude = TestHome::claudeLocator();
    environment.timings.healthCheckInterval = 1h;
    TelegramClientOptions &options = environment.telegramOptions;
    options.pollTimeoutSeconds = 5;
    options.requestTimeout = 2s;
    options.initialBackoff = 10ms;
    options.maxBackoff = 40ms;
    options.maxRetryAfter = 20ms;
    options.sendAttempts = 2;
    return environment;
}
