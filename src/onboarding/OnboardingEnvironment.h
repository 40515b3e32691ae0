#pragma once

#include "claude/ClaudeLocator.h"
#include "network/NetworkReturn.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

// What the onboarding wizard talks to besides the user: the Telegram Bot API
// server (token check), the maker's API server (onboarding events; empty when
// not configured), their time limits, and the claude check.
struct OnboardingEnvironment
{
    QUrl telegramApiServer;
    QUrl makerApiServer;
    std::chrono::milliseconds tokenCheckTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds eventTimeout{std::chrono::seconds(5)};
    // While the token page shows the network error, the check runs again at
    // this interval, and at once when the network comes back.
    std::chrono::milliseconds tokenRetryInterval{std::chrono::seconds(10)};
    // Null: the system's (NetworkReturn::system()).
    std::shared_ptr<NetworkReturn> networkReturn;
    // The connections of the token check and the events. Null: the wizard's own.
    std::shared_ptr<QNetworkAccessManager> network;
    // Looks for claude. Null: claude (the application's locator, then
    // required) looks again, so a claude found here is found for the bots too.
    std::function<QCoro::Task<ClaudeInstallCheck>()> checkClaude;
    std::shared_ptr<ClaudeLocator> claude;

    // The build's addresses and the product's time limits.
    static OnboardingEnvironment fromBuild();
};
