#pragma once

#include "app/TrayvaneApp.h"
#include "onboarding/OnboardingEnvironment.h"
#include "platform/qt/QtPlatform.h"
#include "telegram/BotConfig.h"
#include "update/UpdateService.h"

// What the entry hands the application besides the platform: the addresses of
// the build, which a test build of the program points at local fakes.
struct AppOptions
{
    BotEnvironment bots = BotEnvironment::fromBuild();
    UpdateServiceConfig update = UpdateServiceConfig::fromBuild();
};

// The application's entry: the Qt platform services, the one window set up
// hidden at 360 by 520 with its content, and the root object, whose controller
// then starts up in the background. Lives for as long as the application runs.
class AppEntry
{
public:
    explicit AppEntry(AppOptions options = AppOptions());
    ~AppEntry();
    AppEntry(const AppEntry &) = delete;
    AppEntry &operator=(const AppEntry &) = delete;

    TrayvaneAppState &state() const { return *_state; }
    QtPlatform &platform() { return _platform; }

private:
    QtPlatform _platform;
    TrayvaneApp _root;
    OnboardingEnvironment _onboarding;
    TrayvaneAppState *_state;
};
