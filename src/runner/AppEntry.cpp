#include "runner/AppEntry.h"

#include "app/WindowControl.h"
#include "runner/RootScreen.h"

#include <QCoreApplication>

namespace {

TrayvaneAppState::Dependencies dependencies(QtPlatform &platform, const AppOptions &options)
{
    TrayvaneAppState::Dependencies deps;
    deps.platform = platform.services();
    deps.botEnvironment = options.bots;
    deps.update = options.update;
    // Ending the event loop lets main return: every object is torn down in order.
    deps.exit = [](int status) { QCoreApplication::exit(status); };
    return deps;
}

} // namespace

namespace {

// The wizard talks to the same servers as the rest of the application.
OnboardingEnvironment onboardingOf(const AppOptions &options)
{
    OnboardingEnvironment onboarding = OnboardingEnvironment::fromBuild();
    onboarding.telegramApiServer = options.bots.telegramApiServer;
    onboarding.makerApiServer = QUrl(options.update.apiServer);
    onboarding.claude = options.bots.claude;
    return onboarding;
}

} // namespace

AppEntry::AppEntry(AppOptions options)
    : _root(dependencies(_platform, options)), _onboarding(onboardingOf(options))
{
    // The window exists, hidden and at its normal size, before anything is shown in it.
    QWidget *window = _platform.window.window();
    window->setWindowState(Qt::WindowNoState);
    window->setFixedSize(WindowControl::normalSize);
    window->hide();

    _state = _root.createState();
    // The window's content, the root screen, is made when the window first shows.
    _platform.window.setContentMaker([this, window] { return new RootScreen(*_state, _onboarding, window); });
}

AppEntry::~AppEntry() = default;
