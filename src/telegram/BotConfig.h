#pragma once

#include "claude/ClaudeSpawner.h"
#include "telegram/TelegramTypes.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class ClaudeLocator;
class WakeWatch;

// Durations of a bot. The defaults are the product's; tests shorten them.
struct BotTimings
{
    std::chrono::milliseconds healthCheckInterval{std::chrono::seconds(300)};
    std::chrono::milliseconds healthCheckTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds restartPause{std::chrono::seconds(3)};
    std::chrono::milliseconds tempFileMaxAge{std::chrono::hours(24)};
    std::chrono::milliseconds tempCleanupInterval{std::chrono::hours(6)};
    std::chrono::milliseconds typingInterval{std::chrono::seconds(4)};
    std::chrono::milliseconds statusPhraseInterval{std::chrono::seconds(5)};
    std::chrono::milliseconds statusActivityThrottle{std::chrono::seconds(3)};
    // How long a stopping bot waits, for all its prompts together, for a
    // "Thinking..." still on its way and for its word in the status messages.
    std::chrono::milliseconds statusSendWait{std::chrono::seconds(5)};
    std::chrono::milliseconds albumWindow{std::chrono::milliseconds(500)};
    // The least time between two states of a chat's message draft.
    std::chrono::milliseconds draftInterval{std::chrono::seconds(1)};
    std::chrono::milliseconds planMaxAge{std::chrono::seconds(60)};
    // How long a send waits for the client of a restart, and how long an
    // answer is tried again across network failures.
    std::chrono::milliseconds clientWaitLimit{std::chrono::minutes(2)};
    std::chrono::milliseconds answerRetryLimit{std::chrono::minutes(10)};
    // How long a claude child may take to end after SIGTERM before it gets
    // SIGKILL, and how long the context measurement may take.
    std::chrono::milliseconds claudeKillGrace{std::chrono::seconds(5)};
    std::chrono::milliseconds contextProbeTimeout{std::chrono::minutes(2)};
    // How long claude's request for approval waits for the user before it is denied.
    std::chrono::milliseconds approvalTimeout{std::chrono::minutes(15)};
    // How long after the usage limit resets a held prompt goes again (the
    // reset time is claude's, and clocks differ), and how soon one that finds
    // the bot busy tries again.
    std::chrono::milliseconds limitResumeDelay{std::chrono::minutes(1)};
    std::chrono::milliseconds limitBusyRetry{std::chrono::seconds(5)};
};

// What a bot needs from the build and the environment besides its project.
struct BotEnvironment
{
    QUrl telegramApiServer;  // the Telegram Bot API server
    QString downloadPageUrl; // the maker's download page ("" when not configured)
    // Where the version answer that required the update says the new version
    // is ("" when none); asked each time the update notice goes out, for a
    // build without a download page. Null: nowhere.
    std::function<QString()> answeredDownloadUrl;
    QString helpPageUrl;     // the maker's help page ("" when not configured)
    // Whether claude's answers go out formatted (Markdown as message
    // entities) rather than as plain text; asked for each answer, so the
    // switch holds from the next one on. Null: plain.
    std::function<bool()> formattedAnswers;
    BotTimings timings;
    TelegramClientOptions telegramOptions; // long polling and retries of the bot's client
    // Finds claude for every bot of the application: one search, shared.
    std::shared_ptr<ClaudeLocator> claude;
    // Tells every bot that the machine woke or the network came back, so
    // that it polls again at once (null: nothing tells).
    std::shared_ptr<WakeWatch> wake;
    // The project's own data folder, where its bot keeps what must outlive it:
    // the outbox of answers and the prompts held for the usage limit ("" keeps
    // neither: they live only as long as the process).
    QString projectDataFolder;

    ClaudeRunOptions claudeRunOptions() const
    {
        return ClaudeRunOptions{timings.claudeKillGrace, timings.contextProbeTimeout};
    }

    // The build's addresses with the product's timings, and a locator that
    // searches the standard places.
    static BotEnvironment fromBuild();
};
