#include "runner/RootScreen.h"

#include "app/ProjectBots.h"
#include "app/TrayvaneAppState.h"
#include "app/UpdateGate.h"
#include "app/TrayControl.h"
#include "async/Async.h"
#include "async/ThrottledCall.h"
#include "onboarding/OnboardingWizard.h"
#include "screens/MainContent.h"
#include "telegram/BotManager.h"
#include "widgets/GlassPanel.h"
#include "widgets/NoticeBar.h"
#include "widgets/Theme.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

OnboardingEnvironment onboardingFor(const TrayvaneAppState &state)
{
    OnboardingEnvironment environment = OnboardingEnvironment::fromBuild();
    // The token is checked where the bots will talk to Telegram.
    environment.telegramApiServer = state.bots().environment().telegramApiServer;
    environment.claude = state.bots().environment().claude;
    return environment;
}

} // namespace

RootScreen::RootScreen(TrayvaneAppState &state, QWidget *parent) : RootScreen(state, onboardingFor(state), parent) {}

RootScreen::RootScreen(TrayvaneAppState &state, OnboardingEnvironment onboarding, QWidget *parent)
    : QWidget(parent), _state(state), _onboarding(std::move(onboarding))
{
    setObjectName(QStringLiteral("rootScreen"));
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(Theme::styleSheet());
    setFont(Theme::baseFont());
    QPalette colours = palette();
    colours.setColor(QPalette::PlaceholderText, Theme::textFaint);
    colours.setColor(QPalette::Text, Theme::text);
    colours.setColor(QPalette::WindowText, Theme::text);
    colours.setColor(QPalette::Highlight, Theme::accent);
    colours.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(colours);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _panel = new GlassPanel;
    _panel->setObjectName(QStringLiteral("glassPanel"));
    _panelLayout = new QVBoxLayout(_panel);
    _panelLayout->setContentsMargins(0, 0, 0, 0);
    _panelLayout->setSpacing(0);
    layout->addWidget(_panel);
    _notice = new NoticeBar(_panel);

    // A burst of changes (a bot's log lines, a save with its refreshes, fifty
    // bots starting) gives one rebuild, at the tray's pace.
    _rebuild = new ThrottledCall(TrayControl::refreshGap, [this] { rebuild(); }, this);
    connect(&_state, &TrayvaneAppState::changed, _rebuild, &ThrottledCall::request);
    connect(&_state, &TrayvaneAppState::noticeRequested, this, &RootScreen::showNotice);
    rebuild();
}

RootScreen::~RootScreen() = default;

MainContent *RootScreen::mainContent() const
{
    return _main;
}

OnboardingWizard *RootScreen::wizard() const
{
    return _wizard;
}

void RootScreen::showNotice(const QString &text)
{
    _notice->show(text);
}

void RootScreen::rebuild()
{
    _rebuild->cancel();
    if (_state.showOnboarding()) {
        _showWizard();
        return;
    }
    _showMain();
    _main->setInputs(_mainInputs());
}

void RootScreen::_showWizard()
{
    if (_wizard)
        return;
    if (_main) {
        _main->hide();
        _main->deleteLater();
    }
    QPointer<TrayvaneAppState> state(&_state);
    _wizard = new OnboardingWizard(
        _onboarding, _state.settingsManager().settings().installId(),
        [state](ProjectConfig project) {
            if (state)
                Async::startDetached(state->completeOnboarding(std::move(project)), QStringLiteral("Completing onboarding"));
        },
        [state] {
            if (state)
                state->skipOnboarding();
        },
        _state.platform());
    _panelLayout->insertWidget(0, _wizard);
    _wizard->show(); // now, not on the layout's next turn
}

void RootScreen::_showMain()
{
    if (_main)
        return;
    if (_wizard) {
        _wizard->hide();
        _wizard->deleteLater();
    }
    _main = new MainContent(_state.platform().folderPicker);
    connect(_main, &MainContent::noticeRequested, this, &RootScreen::showNotice);
    // Each request goes to the controller, while there is one.
    TrayvaneAppState *state = &_state;
    connect(_main, &MainContent::toggleBotRequested, state, [state](const QString &name) { state->bots().toggle(name); });
    connect(_main, &MainContent::clearLogsRequested, state, [state](const QString &name) { state->bots().clearLog(name); });
    connect(_main, &MainContent::skipPermissionsChanged, state, [state](bool value) {
        Async::startDetached(state->handleSkipPermissionsChanged(value), QStringLiteral("Changing skip permissions"));
    });
    connect(_main, &MainContent::startBotsAtLaunchChanged, state, [state](bool value) {
        Async::startDetached(state->handleStartBotsAtLaunchChanged(value), QStringLiteral("Changing the start at launch"));
    });
    connect(_main, &MainContent::formattedAnswersChanged, state, [state](bool value) {
        Async::startDetached(state->handleFormattedAnswersChanged(value), QStringLiteral("Changing formatted answers"));
    });
    connect(_main, &MainContent::saveRequested, state, [state](const ProjectConfig &project, const std::optional<QString> &oldName) {
        Async::startDetached(state->saveProject(project, oldName), QStringLiteral("Saving the project"));
    });
    connect(_main, &MainContent::deleteRequested, state, [state](const QString &name) {
        Async::startDetached(state->deleteProject(name), QStringLiteral("Deleting the project"));
    });
    connect(_main, &MainContent::cancelEditRequested, state, &TrayvaneAppState::cancelEditProject);
    connect(_main, &MainContent::recheckClaudeRequested, state,
            [state] { Async::startDetached(state->checkClaudeCli(), QStringLiteral("Checking for claude")); });
    connect(_main, &MainContent::editRequested, state, [state](const ProjectConfig &project) {
        Async::startDetached(state->showEditProjectDialog(project), QStringLiteral("Editing the project"));
    });
    connect(_main, &MainContent::addProjectRequested, state, &TrayvaneAppState::showAddProjectDialog);
    connect(_main, &MainContent::downloadUpdateRequested, state, [state] { state->updateGate().openDownloadPage(); });
    _panelLayout->insertWidget(0, _main);
    _main->show();
}

MainContentInputs RootScreen::_mainInputs() const
{
    MainContentInputs inputs;
    inputs.isLoading = _state.isLoading();
    const AppSettings &settings = _state.settingsManager().settings();
    inputs.projects = settings.projects();
    const ProjectBots &bots = _state.bots();
    for (const QString &name : bots.managers().names()) {
        if (const BotManager *manager = bots.manager(name))
            inputs.bots.insert(name, BotView{manager->isRunning(), manager->startProblem(),
                                              bots.isRetrying(name) ? bots.retryInterval() : std::chrono::milliseconds(0)});
    }
    inputs.projectLogs = bots.logs();
    inputs.editingProject = _state.editingProject();
    inputs.claudeInstalled = _state.claudeInstalled();
    inputs.skipPermissions = settings.skipPermissions();
    inputs.startBotsAtLaunch = settings.startBotsAtLaunch();
    inputs.autoStart = settings.autoStart();
    inputs.formattedAnswers = settings.formattedAnswers();
    inputs.updateResult = _state.updateGate().result();
    inputs.currentVersion = _state.updateGate().currentVersion();
    return inputs;
}
