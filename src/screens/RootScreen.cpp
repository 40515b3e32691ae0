#include "screens/RootScreen.h"

#include "app/TrayvaneAppState.h"
#include "onboarding/OnboardingWizard.h"
#include "async/Async.h"
#include "screens/GlassPanel.h"
#include "screens/MainContent.h"
#include "screens/NoticeBar.h"
#include "screens/Theme.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

OnboardingEnvironment onboardingFor(const TrayvaneAppState &state)
{
    OnboardingEnvironment environment = OnboardingEnvironment::fromBuild();
    // The token is checked where the bots will talk to Telegram.
    environment.telegramApiServer = state.botEnvironment().telegramApiServer;
    environment.claude = state.botEnvironment().claude;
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

    connect(&_state, &TrayvaneAppState::changed, this, &RootScreen::_scheduleRebuild);
    connect(&_state, &TrayvaneAppState::noticeRequested, this, &RootScreen::showNotice);
    rebuild();
}

RootScreen::~RootScreen() = default;

void RootScreen::showNotice(const QString &text)
{
    _notice->show(text);
}

void RootScreen::_scheduleRebuild()
{
    // A burst of changes (a bot's log lines, a save with its refreshes) gives
    // one rebuild.
    if (_rebuildPending)
        return;
    _rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        if (_rebuildPending)
            rebuild();
    });
}

void RootScreen::rebuild()
{
    _rebuildPending = false;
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
                Async::startDetached(state->_completeOnboarding(std::move(project)), QStringLiteral("Completing onboarding"));
        },
        [state] {
            if (state)
                Async::startDetached(state->_skipOnboarding(), QStringLiteral("Skipping onboarding"));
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
    _panelLayout->insertWidget(0, _main);
    _main->show();
}

MainContentInputs RootScreen::_mainInputs() const
{
    QPointer<TrayvaneAppState> state(&_state);
    MainContentInputs inputs;
    inputs.settingsManager = &_state.settingsManager();
    inputs.botManagers = &_state.botManagers();
    inputs.isLoading = _state.isLoading();
    inputs.projectLogs = &_state.projectLogs();
    inputs.editingProject = _state.editingProject();
    inputs.claudeInstalled = _state.claudeInstalled();
    inputs.onToggleBot = [state](QString name) {
        if (state)
            state->_toggleBot(std::move(name));
    };
    inputs.onClearLogs = [state](QString name) {
        if (state)
            state->_clearProjectLogs(std::move(name));
    };
    inputs.onSkipPermissionsChanged = [state](bool value) {
        if (state)
            Async::startDetached(state->_handleSkipPermissionsChanged(value), QStringLiteral("Changing skip permissions"));
    };
    inputs.onSaveProject = [state](ProjectConfig project, std::optional<QString> oldName) {
        if (state)
            Async::startDetached(state->_saveProject(std::move(project), std::move(oldName)), QStringLiteral("Saving the project"));
    };
    inputs.onDeleteProject = [state](QString name) {
        if (state)
            Async::startDetached(state->_deleteProject(std::move(name)), QStringLiteral("Deleting the project"));
    };
    inputs.onCancelEdit = [state] {
        if (state)
            state->_cancelEditProject();
    };
    inputs.onRecheckClaude = [state] {
        if (state)
            Async::startDetached(state->_checkClaudeCli(), QStringLiteral("Checking for claude"));
    };
    inputs.onEditProject = [state](ProjectConfig project) {
        if (state)
            Async::startDetached(state->_showEditProjectDialog(std::move(project)), QStringLiteral("Editing the project"));
    };
    inputs.onAddProject = [state] {
        if (state)
            Async::startDetached(state->_showAddProjectDialog(), QStringLiteral("Adding a project"));
    };
    inputs.updateResult = _state.updateResult();
    inputs.onDownloadUpdate = [state] {
        if (state)
            Async::startDetached(state->_openDownloadPage(), QStringLiteral("Opening the download page"));
    };
    inputs.currentVersion = _state.currentVersion();
    return inputs;
}
