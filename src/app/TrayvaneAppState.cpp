#include "app/TrayvaneAppState.h"

#include "app/ProjectBots.h"
#include "app/TrayControl.h"
#include "app/UpdateGate.h"
#include "app/WindowControl.h"
#include "async/Async.h"
#include "claude/ClaudeLocator.h"
#include "logging/LogService.h"
#include "platform/DialogService.h"
#include "platform/UrlOpener.h"
#include "telegram/BotManager.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {

// Start-up diagnostics go to the console, not to the log file.
void console(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Tray diagnostics go to the debug output.
void trayDebug(const QString &line)
{
    qDebug().noquote() << line;
}

} // namespace

TrayvaneAppState::TrayvaneAppState(Dependencies dependencies, QObject *parent)
    : QObject(parent), _platform(dependencies.platform),
      _settingsManager(dependencies.settingsManager ? std::move(dependencies.settingsManager)
                                                    : std::make_unique<SettingsManager>()),
      _log(dependencies.log ? dependencies.log : &LogService::instance()),
      _exit(dependencies.exit ? std::move(dependencies.exit) : std::function<void(int)>([](int status) { std::exit(status); })),
      _bots(new ProjectBots(_withAnswerFormat(std::move(dependencies.botEnvironment)), this)),
      _window(new WindowControl(_platform.window,
                                [this] {
                                    return WindowControl::Content{_editingProject.has_value(), _showOnboarding,
                                                                  !_settingsManager->settings().projects().isEmpty()};
                                },
                                this)),
      _tray(new TrayControl(_platform.tray, [this] { return _trayState(); }, this)),
      _updateGate(new UpdateGate(std::move(dependencies.update), _platform.appVersion, _platform.urlOpener,
                                 _platform.dialogs, *_bots, *_window, this)),
      _launch(new LaunchBots(dependencies.launchStart, *_settingsManager, *_bots, *_updateGate, this))
{
    connect(_bots, &ProjectBots::changed, this, &TrayvaneAppState::changed);
    // Fifty bots starting at once redraw the tray a few times, not fifty.
    connect(_bots, &ProjectBots::statusChanged, _tray, &TrayControl::scheduleRefresh);
    connect(_bots, &ProjectBots::choiceChanged, _launch, &LaunchBots::note);
    connect(_bots, &ProjectBots::startFailed, this, &TrayvaneAppState::noticeRequested);
    connect(_window, &WindowControl::visibilityChanged, this, [this] {
        _refresh();
        _tray->refreshMenu();
    });
    const auto quitting = [this] { Async::startDetached(quit(), QStringLiteral("Quitting")); };
    connect(_window, &WindowControl::quitRequested, this, quitting);
    connect(_updateGate, &UpdateGate::changed, this, &TrayvaneAppState::changed);
    // The menu follows when the window shows; the tooltip now.
    connect(_updateGate, &UpdateGate::updateRequired, _tray, &TrayControl::refreshToolTip);
    connect(_updateGate, &UpdateGate::quitRequested, this, quitting);
    connect(_updateGate, &UpdateGate::noteRequested, this, &TrayvaneAppState::addLog);
    connect(_tray, &TrayControl::clicked, this, &TrayvaneAppState::_onTrayClick);
    // Whoever looked (the wizard's check, a bot's start, "Check Again"), the
    // window shows what the shared search found last.
    connect(_bots->environment().claude.get(), &ClaudeLocator::searched, this, [this](bool installed) {
        if (installed == _claudeInstalled)
            return;
        _claudeInstalled = installed;
        _refresh();
    });
}

TrayvaneAppState::~TrayvaneAppState() = default;

void TrayvaneAppState::_refresh()
{
    emit changed();
}

bool TrayvaneAppState::_skipPermissions() const
{
    return _settingsManager->settings().skipPermissions();
}

BotEnvironment TrayvaneAppState::_withAnswerFormat(BotEnvironment environment)
{
    QPointer<TrayvaneAppState> self(this);
    environment.formattedAnswers = [self] { return self && self->_settingsManager->settings().formattedAnswers(); };
    return environment;
}

// ---- lifecycle

void TrayvaneAppState::initState()
{
    _tray->listen();
    _window->listen();
    [](QPointer<TrayvaneAppState> self) -> QCoro::Task<> {
        // A failed step ends start-up there; the window stays in its loading state.
        try {
            co_await self->initApp();
        } catch (const std::exception &e) {
            console(("[Init] Start-up stopped: " + std::string(e.what())).c_str());
        }
    }(this);
}

QCoro::Task<> TrayvaneAppState::initApp()
{
    QPointer<TrayvaneAppState> self(this);
    console("[Init] Starting _initApp...");
    co_await _log->init();
    if (!self)
        co_return;
    console("[Init] LogService initialized");
    co_await _settingsManager->load();
    if (!self)
        co_return;
    console("[Init] Settings loaded");
    for (const ProjectConfig &project : _settingsManager->settings().projects())
        _bots->rebuild(project, _skipPermissions());
    console("[Init] Bot managers initialized");
    co_await _updateGate->start();
    if (!self)
        co_return;
    console("[Init] Update service initialized");
    if (_tray->hasService()) {
        _initTray();
        console("[Init] Tray initialized");
    }
    // The login shells take a second or more to say where claude is: asked
    // once the tray is up, while the rest goes on. A bot that starts waits
    // for the same answer.
    [](QPointer<TrayvaneAppState> self) -> QCoro::Task<> {
        const std::optional<QString> failure = co_await Async::failureOf(self->checkClaudeCli());
        console(failure ? "[Init] Claude CLI check failed" : "[Init] Claude CLI checked");
    }(self);

    const QList<ProjectConfig> projects = _settingsManager->settings().projects();
    _isLoading = false;
    _showOnboarding = projects.isEmpty();
    _refresh();
    if (projects.isEmpty()) {
        _launch->done().complete(); // nothing to start
        _window->show(true);
        co_return;
    }
    for (const ProjectConfig &project : projects)
        _bots->addLog(project.name, QStringLiteral("Project loaded: ") + project.name);
    Async::startDetached(_launch->start(), QStringLiteral("Starting the bots at launch"));
    // Without a tray the window is the only way in: it shows from the start.
    if (_window->trayMissing())
        _window->show();
}

void TrayvaneAppState::dispose()
{
    _bots->dispose();
    _updateGate->stop();
    _tray->stopListening();
    _window->stopListening();
}

// ---- projects and options

QCoro::Task<> TrayvaneAppState::checkClaudeCli()
{
    QPointer<TrayvaneAppState> self(this);
    const std::shared_ptr<ClaudeLocator> locator = _bots->environment().claude;
    const ClaudeInstallCheck result = co_await locator->checkAgain();
    if (!self)
        co_return;
    _claudeInstalled = result.installed;
    _refresh();
    if (!result.installed)
        addLog(QStringLiteral("Claude CLI not found"));
}

void TrayvaneAppState::addLog(QString message)
{
    const QList<ProjectConfig> &projects = _settingsManager->settings().projects();
    if (projects.isEmpty())
        return;
    _bots->addLog(projects.first().name, message);
}

QCoro::Task<> TrayvaneAppState::saveProject(ProjectConfig project, std::optional<QString> oldName)
{
    QPointer<TrayvaneAppState> self(this);
    // Every change below saves the record as it is: the choices first.
    _launch->flush();
    if (oldName && !oldName->isEmpty()) {
        if (*oldName != project.name)
            _bots->remove(*oldName);
        co_await _settingsManager->updateProject(*oldName, project);
        if (!self)
            co_return;
        _bots->addLog(project.name, QStringLiteral("Updated project: ") + project.name);
    } else {
        co_await _settingsManager->addProject(project);
        if (!self)
            co_return;
        _bots->addLog(project.name, QStringLiteral("Added project: ") + project.name);
    }
    _editingProject.reset();
    _refresh();
    _bots->rebuild(project, _skipPermissions());
    _tray->refreshMenu();
}

QCoro::Task<> TrayvaneAppState::deleteProject(QString name)
{
    QPointer<TrayvaneAppState> self(this);
    _launch->flush();
    _bots->remove(name);
    co_await _settingsManager->removeProject(name);
    if (!self)
        co_return;
    addLog(QStringLiteral("Removed project: ") + name);
    _editingProject.reset();
    _refresh();
    _tray->refreshMenu();
}

void TrayvaneAppState::showAddProjectDialog()
{
    _editingProject = ProjectConfig{};
    _refresh();
    _window->show();
}

QCoro::Task<> TrayvaneAppState::showEditProjectDialog(ProjectConfig project)
{
    QPointer<TrayvaneAppState> self(this);
    if (_bots->isRunning(project.name)) {
        _window->show();
        const bool stop = co_await _showBotRunningDialog();
        if (!self || !stop)
            co_return;
        co_await _bots->stop(project.name);
        if (!self)
            co_return;
        _tray->refreshMenu();
    }
    _editingProject = std::move(project);
    _refresh();
    _window->show();
}

QCoro::Task<bool> TrayvaneAppState::_showBotRunningDialog()
{
    if (!_platform.dialogs)
        co_return false;
    co_return co_await _platform.dialogs->confirm(QStringLiteral("Bot is running"),
                                                  QStringLiteral("Stop the bot to change project settings."),
                                                  QStringLiteral("Cancel"), QStringLiteral("Stop Bot"));
}

void TrayvaneAppState::cancelEditProject()
{
    _editingProject.reset();
    _refresh();
}

QCoro::Task<> TrayvaneAppState::_changeOption(std::function<QCoro::Task<bool>()> update, QString name, bool enabled)
{
    QPointer<TrayvaneAppState> self(this);
    // Every change saves the record as it is: the bots left running first.
    _launch->flush();
    co_await update();
    if (!self)
        co_return;
    _refresh();
    addLog(name + (enabled ? QStringLiteral(" enabled") : QStringLiteral(" disabled")));
}

QCoro::Task<> TrayvaneAppState::handleAutoStartChanged(bool enabled)
{
    co_await _changeOption([this, enabled] { return _settingsManager->updateAutoStart(enabled); },
                           QStringLiteral("Auto-start"), enabled);
}

QCoro::Task<> TrayvaneAppState::handleSkipPermissionsChanged(bool enabled)
{
    QPointer<TrayvaneAppState> self(this);
    _launch->flush();
    co_await _settingsManager->updateSkipPermissions(enabled);
    if (!self)
        co_return;
    // A running bot keeps its manager, and with it the value it started with.
    for (const ProjectConfig &project : _settingsManager->settings().projects()) {
        if (!_bots->isRunning(project.name))
            _bots->rebuild(project, _skipPermissions());
    }
    _refresh();
    addLog(enabled ? QStringLiteral("Skip permissions enabled") : QStringLiteral("Skip permissions disabled"));
    // Switched from the window too: the tray's check mark follows.
    _tray->refreshMenu();
}

QCoro::Task<> TrayvaneAppState::handleFormattedAnswersChanged(bool enabled)
{
    co_await _changeOption([this, enabled] { return _settingsManager->updateFormattedAnswers(enabled); },
                           QStringLiteral("Formatted answers"), enabled);
}

QCoro::Task<> TrayvaneAppState::handleStartBotsAtLaunchChanged(bool enabled)
{
    co_await _changeOption([this, enabled] { return _settingsManager->updateStartBotsAtLaunch(enabled); },
                           QStringLiteral("Start bots at launch"), enabled);
}

// ---- onboarding

QCoro::Task<> TrayvaneAppState::completeOnboarding(ProjectConfig project)
{
    QPointer<TrayvaneAppState> self(this);
    co_await _settingsManager->addProject(project);
    if (!self)
        co_return;
    _bots->addLog(project.name, QStringLiteral("Added project: ") + project.name);
    _bots->rebuild(project, _skipPermissions());
    _tray->refreshMenu();
    _window->resetSize();
    _showOnboarding = false;
    _refresh();
    co_await _bots->start(project.name);
    if (!self)
        co_return;
    _bots->addLog(project.name, QStringLiteral("Bot started"));
}

void TrayvaneAppState::skipOnboarding()
{
    _window->resetSize();
    _showOnboarding = false;
    _refresh();
    addLog(QStringLiteral("Onboarding skipped"));
}

// ---- the tray

void TrayvaneAppState::_initTray()
{
    trayDebug(QStringLiteral("[Tray] Initializing tray..."));
    try {
        if (!_tray->isAvailable()) {
            // Nobody may be left with a process they cannot reach: the window
            // takes the tray's place.
            console("[Tray] No system tray available: the window stays open, and closing it quits Pendrel Vost");
            Async::startDetached(_log->warn(QStringLiteral("App"),
                                            QStringLiteral("No system tray available: the window stays open and closing it quits")),
                                 QStringLiteral("Logging"));
            _window->replaceMissingTray();
        }
        _tray->setUp();
        trayDebug(QStringLiteral("[Tray] Icon set successfully"));
        addLog(QStringLiteral("Tray icon set"));
        _tray->refreshMenu();
        trayDebug(QStringLiteral("[Tray] Menu set successfully"));
    } catch (const std::exception &e) {
        const QString error = QString::fromUtf8(e.what());
        trayDebug(QStringLiteral("[Tray] Error: ") + error);
        trayDebug(QStringLiteral("[Tray] Stack: TrayvaneAppState::_initTray"));
        addLog(QStringLiteral("Tray error: ") + error);
    }
}

TrayMenu::State TrayvaneAppState::_trayState() const
{
    const AppSettings &settings = _settingsManager->settings();
    TrayMenu::State state;
    state.updateLine = _updateGate->trayLine();
    for (const ProjectConfig &project : settings.projects())
        state.projects << TrayMenu::Project{project, _bots->isRunning(project.name)};
    state.running = _bots->runningCount();
    state.bots = int(_bots->managers().size());
    state.skipPermissions = settings.skipPermissions();
    state.autoStart = settings.autoStart();
    state.windowVisible = _window->isVisible();
    return state;
}

void TrayvaneAppState::_onTrayClick(TrayMenu::Click click)
{
    using TrayMenu::Command;
    switch (click.command) {
    case Command::startAll:
    case Command::stopAll:
        Async::startDetached(_switchAllBots(click.command == Command::startAll), QStringLiteral("Tray menu action"));
        return;
    case Command::toggleProject:
        _bots->toggle(click.project.name);
        return;
    case Command::editProject:
        Async::startDetached(showEditProjectDialog(std::move(click.project)), QStringLiteral("Editing the project"));
        return;
    case Command::addProject:
        showAddProjectDialog();
        return;
    case Command::switchSkipPermissions:
        // The switch updates the menu itself, as it does from the window.
        Async::startDetached(handleSkipPermissionsChanged(!_skipPermissions()), QStringLiteral("Switching skip permissions"));
        return;
    case Command::switchAutoStart:
        Async::startDetached(_switchAutoStart(), QStringLiteral("Switching auto-start"));
        return;
    case Command::toggleWindow:
        _window->toggle();
        return;
    case Command::viewLogs:
        openLogFile();
        return;
    case Command::helpPage:
        openHelpPage();
        return;
    case Command::quit:
        Async::startDetached(quit(), QStringLiteral("Quitting"));
        return;
    }
}

QCoro::Task<> TrayvaneAppState::_switchAllBots(bool start)
{
    QPointer<TrayvaneAppState> self(this);
    if (start)
        co_await _bots->startAll();
    else
        co_await _bots->stopAll();
    if (self)
        _tray->refreshMenu();
}

QCoro::Task<> TrayvaneAppState::_switchAutoStart()
{
    QPointer<TrayvaneAppState> self(this);
    co_await handleAutoStartChanged(!_settingsManager->settings().autoStart());
    if (self)
        _tray->refreshMenu();
}

void TrayvaneAppState::openLogFile()
{
    const QString path = _log->logPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        addLog(QStringLiteral("No log file found"));
        return;
    }
    // The default application for the file opens it; its answer is not reported.
    if (_platform.urlOpener)
        _platform.urlOpener->open(QUrl::fromLocalFile(path));
    addLog(QStringLiteral("Opened log file"));
}

void TrayvaneAppState::openHelpPage()
{
    const QString address = _bots->environment().helpPageUrl.trimmed();
    if (address.isEmpty()) {
        addLog(QStringLiteral("Help page not configured"));
        return;
    }
    if (_platform.urlOpener)
        _platform.urlOpener->open(QUrl(address));
}

// ---- quitting

QCoro::Task<> TrayvaneAppState::quit()
{
    QPointer<TrayvaneAppState> self(this);
    // The bots the user left running are on file before they stop.
    _launch->flush();
    // A search for claude may be asking a login shell, which must not outlive the program.
    const std::shared_ptr<ClaudeLocator> locator = _bots->environment().claude;
    co_await locator->stop();
    if (!self)
        co_return;
    co_await _bots->stopEach();
    if (!self)
        co_return;
    _tray->remove();
    _exit(0);
}
