#include "app/TrayvaneAppState.h"

#include "async/Async.h"
#include "claude/ClaudeLocator.h"
#include "logging/LogService.h"
#include "platform/DialogService.h"
#include "platform/TrayService.h"
#include "platform/UrlOpener.h"
#include "platform/WindowService.h"
#include "telegram/BotManager.h"
#include "telegram/TelegramBotService.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QTime>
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

// The status line at the top of the tray menu. The plural follows the number
// of bots, not the number running.
QString requiredUpdateLine(const QString &version)
{
    return version.isEmpty() ? QStringLiteral("Update required") : QStringLiteral("Update required: version ") + version;
}

QString trayStatusLine(int running, int total)
{
    if (running == 0)
        return total == 0 ? QStringLiteral("No bots configured") : QStringLiteral("All bots stopped");
    return QStringLiteral("%1/%2 bot%3 running").arg(running).arg(total).arg(total < 2 ? "" : "s");
}

} // namespace

TrayvaneAppState::TrayvaneAppState(Dependencies dependencies, QObject *parent)
    : QObject(parent), _platform(dependencies.platform),
      _settingsManager(dependencies.settingsManager ? std::move(dependencies.settingsManager)
                                                    : std::make_unique<SettingsManager>()),
      _log(dependencies.log ? dependencies.log : &LogService::instance()),
      _botEnvironment(std::move(dependencies.botEnvironment)),
      _exit(dependencies.exit ? std::move(dependencies.exit) : std::function<void(int)>([](int status) { std::exit(status); })),
      _updateService(new UpdateService(std::move(dependencies.update), _platform.appVersion, _platform.urlOpener, this))
{
    // One search for claude for the whole application.
    if (!_botEnvironment.claude)
        _botEnvironment.claude = std::make_shared<ClaudeLocator>();
    // The chat's update notice names the answer's address when the build has no page.
    QPointer<TrayvaneAppState> self(this);
    _botEnvironment.answeredDownloadUrl = [self] {
        return self && self->_requiredUpdate ? self->_requiredUpdate->downloadUrl : QString();
    };
    // Whoever looked (the wizard's check, a bot's start, "Check Again"), the
    // window shows what the shared search found last.
    connect(_botEnvironment.claude.get(), &ClaudeLocator::searched, this, [this](bool installed) {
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

// ---- lifecycle

void TrayvaneAppState::initState()
{
    if (_platform.tray)
        connect(_platform.tray, &TrayService::iconPressed, this, &TrayvaneAppState::onTrayIconPressed);
    if (_platform.window) {
        connect(_platform.window, &WindowService::blurred, this, &TrayvaneAppState::onWindowBlur);
        connect(_platform.window, &WindowService::closeRequested, this, &TrayvaneAppState::onWindowClose);
    }
    [](QPointer<TrayvaneAppState> self) -> QCoro::Task<> {
        // A failed step ends start-up there; the window stays in its loading state.
        try {
            co_await self->_initApp();
        } catch (const std::exception &e) {
            console(("[Init] Start-up stopped: " + std::string(e.what())).c_str());
        }
    }(this);
}

QCoro::Task<> TrayvaneAppState::_initApp()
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
    co_await _checkClaudeCli();
    if (!self)
        co_return;
    console("[Init] Claude CLI checked");
    _initAllBotManagers();
    console("[Init] Bot managers initialized");
    co_await _initUpdateService();
    if (!self)
        co_return;
    console("[Init] Update service initialized");
    co_await _initTray();
    if (!self)
        co_return;
    console("[Init] Tray initialized");

    const QList<ProjectConfig> projects = _settingsManager->settings().projects();
    _isLoading = false;
    _showOnboarding = projects.isEmpty();
    _refresh();
    if (projects.isEmpty()) {
        co_await _showWindow(true);
        co_return;
    }
    for (const ProjectConfig &project : projects)
        _addLogForProject(project.name, QStringLiteral("Project loaded: ") + project.name);
    // Without a tray the window is the only way in: it shows from the start.
    if (_trayMissing)
        co_await _showWindow();
}

void TrayvaneAppState::dispose()
{
    for (BotManager *manager : _botManagers.managers()) {
        if (manager)
            manager->dispose();
    }
    _updateService->stopPeriodicChecks();
    if (_platform.tray)
        disconnect(_platform.tray, nullptr, this, nullptr);
    if (_platform.window)
        disconnect(_platform.window, nullptr, this, nullptr);
}

// ---- bots and activity logs

void TrayvaneAppState::_disposeManager(BotManager *manager)
{
    if (!manager)
        return;
    manager->dispose();
    // Its bot may still be winding down in the background, inside objects the
    // manager owns: free the manager only once nothing of it is left.
    _deleteWhenIdle(manager);
}

void TrayvaneAppState::_deleteWhenIdle(QPointer<BotManager> manager)
{
    if (!manager)
        return;
    const QObjectList children = manager->children();
    if (children.isEmpty()) {
        manager->deleteLater();
        return;
    }
    for (QObject *child : children) {
        // Queued: while destroyed() is emitted the child is still listed.
        connect(child, &QObject::destroyed, this, [this, manager] { _deleteWhenIdle(manager); }, Qt::QueuedConnection);
    }
}

void TrayvaneAppState::_initAllBotManagers()
{
    for (const ProjectConfig &project : _settingsManager->settings().projects())
        _initBotManagerForProject(project);
}

void TrayvaneAppState::_initBotManagerForProject(ProjectConfig project)
{
    _disposeManager(_botManagers.value(project.name));
    if (!_projectLogs.contains(project.name))
        _projectLogs.insert(project.name, QStringList());

    QPointer<TrayvaneAppState> self(this);
    const QString name = project.name;
    auto onLog = [self, name](const QString &text) {
        // A project renamed or deleted meanwhile has lost its log; a line from its
        // old bot winding down must not bring that log back.
        if (self && self->_botManagers.contains(name))
            self->_addLogForProject(name, text);
    };
    auto onStatusChanged = [self]() {
        if (!self)
            return;
        self->_refresh();
        self->_updateTrayIcon();
        self->_updateTrayMenu();
    };
    auto *manager = new BotManager(std::move(onLog), std::move(onStatusChanged), project.path, project.telegramBotToken,
                                   project.telegramUserId, _settingsManager->settings().skipPermissions(),
                                   _botEnvironment, this);
    // A manager rebuilt after an update was demanded (a saved project, a
    // switched option) must not let its bot run unblocked.
    manager->updateRequired = _requiredUpdate.has_value();
    _botManagers.insert(name, manager);
    // Its card says why, and so does a notice: a start from the tray or the
    // window must not fail with only a line in the log.
    connect(manager, &BotManager::startFailed, this, [this](const QString &problem) {
        _refresh();
        emit noticeRequested(problem);
    });
}

QCoro::Task<> TrayvaneAppState::_checkClaudeCli()
{
    QPointer<TrayvaneAppState> self(this);
    // Asked for by the user (or start-up): look again, for every bot.
    const std::shared_ptr<ClaudeLocator> locator = _botEnvironment.claude;
    const ClaudeInstallCheck result = co_await locator->checkAgain();
    if (!self)
        co_return;
    _claudeInstalled = result.installed;
    _refresh();
    if (!result.installed)
        _addLog(QStringLiteral("Claude CLI not found"));
}

void TrayvaneAppState::_addLog(QString message)
{
    const QList<ProjectConfig> &projects = _settingsManager->settings().projects();
    if (projects.isEmpty())
        return;
    _addLogForProject(projects.first().name, message);
}

void TrayvaneAppState::_addLogForProject(QString name, QString message)
{
    const QString line = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))
                         + QStringLiteral("] ") + message;
    QStringList &lines = _projectLogs[name];
    lines.prepend(line);
    while (lines.size() > maxLogLines)
        lines.removeLast();
    _refresh();
    emit activityLogged(name, line);
}

// ---- operations of the screens and the tray menu

QCoro::Task<> TrayvaneAppState::_saveProject(ProjectConfig project, std::optional<QString> oldName)
{
    QPointer<TrayvaneAppState> self(this);
    if (oldName && !oldName->isEmpty()) {
        if (*oldName != project.name) {
            _disposeManager(_botManagers.take(*oldName));
            _projectLogs.remove(*oldName);
        }
        co_await _settingsManager->updateProject(*oldName, project);
        if (!self)
            co_return;
        _addLogForProject(project.name, QStringLiteral("Updated project: ") + project.name);
    } else {
        co_await _settingsManager->addProject(project);
        if (!self)
            co_return;
        _addLogForProject(project.name, QStringLiteral("Added project: ") + project.name);
    }
    _editingProject.reset();
    _refresh();
    _initBotManagerForProject(project);
    co_await _updateTrayMenu();
}

QCoro::Task<> TrayvaneAppState::_deleteProject(QString name)
{
    QPointer<TrayvaneAppState> self(this);
    _disposeManager(_botManagers.take(name));
    _projectLogs.remove(name);
    co_await _settingsManager->removeProject(name);
    if (!self)
        co_return;
    _addLog(QStringLiteral("Removed project: ") + name);
    _editingProject.reset();
    _refresh();
    co_await _updateTrayMenu();
}

void TrayvaneAppState::_cancelEditProject()
{
    _editingProject.reset();
    _refresh();
}

QCoro::Task<> TrayvaneAppState::_completeOnboarding(ProjectConfig project)
{
    QPointer<TrayvaneAppState> self(this);
    co_await _settingsManager->addProject(project);
    if (!self)
        co_return;
    _addLogForProject(project.name, QStringLiteral("Added project: ") + project.name);
    _initBotManagerForProject(project);
    QPointer<BotManager> manager = _botManagers.value(project.name);
    co_await _updateTrayMenu();
    if (!self)
        co_return;
    co_await _resetWindowSize();
    if (!self)
        co_return;
    _showOnboarding = false;
    _refresh();
    if (manager)
        co_await manager->start();
    if (!self)
        co_return;
    _addLogForProject(project.name, QStringLiteral("Bot started"));
}

QCoro::Task<> TrayvaneAppState::_skipOnboarding()
{
    QPointer<TrayvaneAppState> self(this);
    co_await _resetWindowSize();
    if (!self)
        co_return;
    _showOnboarding = false;
    _refresh();
    _addLog(QStringLiteral("Onboarding skipped"));
}

QCoro::Task<> TrayvaneAppState::_handleAutoStartChanged(bool enabled)
{
    QPointer<TrayvaneAppState> self(this);
    co_await _settingsManager->updateAutoStart(enabled);
    if (!self)
        co_return;
    _refresh();
    _addLog(enabled ? QStringLiteral("Auto-start enabled") : QStringLiteral("Auto-start disabled"));
}

QCoro::Task<> TrayvaneAppState::_handleSkipPermissionsChanged(bool enabled)
{
    QPointer<TrayvaneAppState> self(this);
    co_await _settingsManager->updateSkipPermissions(enabled);
    if (!self)
        co_return;
    // A running bot keeps its manager, and with it the value it started with.
    for (const ProjectConfig &project : _settingsManager->settings().projects()) {
        BotManager *manager = _botManagers.value(project.name);
        if (!manager || !manager->isRunning())
            _initBotManagerForProject(project);
    }
    _refresh();
    _addLog(enabled ? QStringLiteral("Skip permissions enabled") : QStringLiteral("Skip permissions disabled"));
    // Switched from the window too: the tray's check mark follows.
    co_await _updateTrayMenu();
}

QCoro::Task<> TrayvaneAppState::_quit()
{
    QPointer<TrayvaneAppState> self(this);
    // A search for claude may be asking a login shell, which must not outlive the program.
    const std::shared_ptr<ClaudeLocator> locator = _botEnvironment.claude;
    co_await locator->stop();
    if (!self)
        co_return;
    QList<QPointer<BotManager>> managers;
    for (BotManager *manager : _botManagers.managers())
        managers << manager;
    for (const QPointer<BotManager> &manager : managers) {
        if (manager)
            co_await manager->stop();
    }
    if (!self)
        co_return;
    if (_platform.tray)
        co_await _platform.tray->destroy();
    if (!self)
        co_return;
    _exit(0);
}

void TrayvaneAppState::_toggleBot(QString name)
{
    if (BotManager *manager = _botManagers.value(name))
        manager->toggle();
}

void TrayvaneAppState::_clearProjectLogs(QString name)
{
    auto it = _projectLogs.find(name);
    if (it == _projectLogs.end())
        return;
    it->clear();
    _refresh();
}

QString TrayvaneAppState::currentVersion() const
{
    return _updateService->currentVersion;
}

QCoro::Task<> TrayvaneAppState::_openDownloadPage()
{
    QPointer<TrayvaneAppState> self(this);
    const UpdateService::OpenOutcome outcome = co_await _updateService->openDownloadPage();
    if (self && outcome == UpdateService::OpenOutcome::notConfigured)
        _addLog(QStringLiteral("Download page not configured"));
}

// ---- update check

QCoro::Task<> TrayvaneAppState::_initUpdateService()
{
    QPointer<TrayvaneAppState> self(this);
    _updateService->onCheckCompleted = [self](const UpdateCheckResult &result) {
        if (self)
            self->_handleUpdateCheck(result);
    };
    co_await _updateService->startPeriodicChecks();
}

void TrayvaneAppState::_handleUpdateCheck(UpdateCheckResult result)
{
    _updateResult = result;
    _refresh();
    if (result.status != UpdateStatus::updateRequired)
        return;
    _requiredUpdate = result.versionInfo ? RequiredUpdate{result.versionInfo->version, result.versionInfo->downloadUrl}
                                         : RequiredUpdate{};
    // The flag blocks a bot started later; a running one is blocked at once. Once
    // set, no later answer lifts it for the rest of the run.
    for (BotManager *manager : _botManagers.managers()) {
        if (!manager)
            continue;
        manager->updateRequired = true;
        if (TelegramBotService *service = manager->service())
            service->setUpdateRequired();
    }
    // Where a tray user looks: the tooltip, the menu (rebuilt when the window
    // shows), and the window with the dialog over it: the window first, so
    // that showing it does not raise it above the dialog.
    if (_trayInitialized && _platform.tray)
        Async::startDetached(_platform.tray->setToolTip(_trayToolTip()), QStringLiteral("Setting the tooltip"));
    Async::startDetached([](QPointer<TrayvaneAppState> self) -> QCoro::Task<> {
        co_await self->_showWindow();
        if (self)
            self->_showUpdateRequiredDialog();
    }(this), QStringLiteral("Showing the update dialog"));
}

QString TrayvaneAppState::_trayToolTip() const
{
    return _requiredUpdate ? toolTip + QLatin1Char('\n') + requiredUpdateLine(_requiredUpdate->version) : toolTip;
}

void TrayvaneAppState::_showUpdateRequiredDialog()
{
    if (!_platform.dialogs)
        return;
    UpdateRequiredPrompt prompt;
    if (_updateResult && _updateResult->versionInfo)
        prompt.releaseNotes = _updateResult->versionInfo->releaseNotes;
    QPointer<TrayvaneAppState> self(this);
    prompt.onDownload = [self] {
        if (self)
            Async::startDetached(self->_openDownloadPage(), QStringLiteral("Opening the download page"));
    };
    prompt.onQuit = [self] {
        if (self)
            Async::startDetached(self->_quit(), QStringLiteral("Quitting"));
    };
    _platform.dialogs->showUpdateRequired(std::move(prompt));
}

// ---- window and tray

QCoro::Task<> TrayvaneAppState::_showWindow(bool forOnboarding)
{
    QPointer<TrayvaneAppState> self(this);
    WindowService *window = _platform.window;
    if (window) {
        if (forOnboarding)
            co_await window->setSize(onboardingWindowSize);
        co_await window->setPosition(windowPosition);
        co_await window->show();
        co_await window->focus();
    }
    if (!self)
        co_return;
    _isWindowVisible = true;
    _refresh();
    co_await _updateTrayMenu();
}

QCoro::Task<> TrayvaneAppState::_hideWindow()
{
    QPointer<TrayvaneAppState> self(this);
    if (_platform.window)
        co_await _platform.window->hide();
    if (!self)
        co_return;
    _isWindowVisible = false;
    _refresh();
    co_await _updateTrayMenu();
}

QCoro::Task<> TrayvaneAppState::_toggleWindow()
{
    if (_isWindowVisible)
        co_await _hideWindow();
    else
        co_await _showWindow();
}

QCoro::Task<> TrayvaneAppState::_resetWindowSize()
{
    if (_platform.window)
        co_await _platform.window->setSize(normalWindowSize);
}

QCoro::Task<> TrayvaneAppState::_initTray()
{
    QPointer<TrayvaneAppState> self(this);
    trayDebug(QStringLiteral("[Tray] Initializing tray..."));
    try {
        TrayService *tray = _platform.tray;
        if (!tray)
            throw std::runtime_error("no tray service");
        if (!tray->isAvailable()) {
            // Nobody may be left with a process they cannot reach: the window
            // takes the tray's place.
            _trayMissing = true;
            console("[Tray] No system tray available: the window stays open, and closing it quits Pendrel Vost");
            Async::startDetached(_log->warn(QStringLiteral("App"),
                                            QStringLiteral("No system tray available: the window stays open and closing it quits")),
                                 QStringLiteral("Logging"));
            if (_platform.window)
                co_await _platform.window->setTitleBarShown(true);
            if (!self)
                co_return;
        }
        _trayInitialized = true;
        co_await _updateTrayIcon();
        if (!self)
            co_return;
        co_await tray->setToolTip(_trayToolTip());
        if (!self)
            co_return;
        trayDebug(QStringLiteral("[Tray] Icon set successfully"));
        _addLog(QStringLiteral("Tray icon set"));
        co_await _updateTrayMenu();
        if (!self)
            co_return;
        trayDebug(QStringLiteral("[Tray] Menu set successfully"));
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        const QString error = QString::fromUtf8(e.what());
        trayDebug(QStringLiteral("[Tray] Error: ") + error);
        trayDebug(QStringLiteral("[Tray] Stack: TrayvaneAppState::_initTray"));
        _addLog(QStringLiteral("Tray error: ") + error);
    }
}

QCoro::Task<> TrayvaneAppState::_updateTrayIcon()
{
    if (!_trayInitialized || !_platform.tray)
        co_return;
    bool anyRunning = false;
    for (BotManager *manager : _botManagers.managers())
        anyRunning = anyRunning || (manager && manager->isRunning());
    const QString asset = anyRunning ? runningIconAsset : stoppedIconAsset;
    trayDebug(QStringLiteral("[Tray] Setting icon: ") + asset);
    co_await _platform.tray->setIcon(asset);
}

QCoro::Task<> TrayvaneAppState::_updateTrayMenu()
{
    if (!_trayInitialized || !_platform.tray)
        co_return;
    QPointer<TrayvaneAppState> self(this);
    co_await _platform.tray->setMenu(_buildTrayMenu());
    if (self)
        co_await _updateTrayIcon();
}

QList<TrayMenuItem> TrayvaneAppState::_buildTrayMenu()
{
    // Every handler looks the controller up again when clicked: the menu may
    // outlive it.
    QPointer<TrayvaneAppState> self(this);
    const auto run = [self](QCoro::Task<> (TrayvaneAppState::*operation)()) {
        return [self, operation] {
            if (self)
                Async::startDetached(((*self).*operation)(), QStringLiteral("Tray menu action"));
        };
    };

    const AppSettings &settings = _settingsManager->settings();
    const QList<ProjectConfig> projects = settings.projects();
    int running = 0;
    for (BotManager *manager : _botManagers.managers())
        running += manager && manager->isRunning() ? 1 : 0;
    const bool anyRunning = running > 0;

    QList<TrayMenuItem> menu;
    if (_requiredUpdate)
        menu << TrayMenuItem::disabled(requiredUpdateLine(_requiredUpdate->version));
    menu << TrayMenuItem::disabled(trayStatusLine(running, int(_botManagers.size())));
    // Fixed now: a bot that starts or stops before the click does not change it.
    if (!projects.isEmpty()) {
        menu << (anyRunning ? TrayMenuItem::normal(QStringLiteral("Stop All"), run(&TrayvaneAppState::_stopAllBots))
                            : TrayMenuItem::normal(QStringLiteral("Start All"), run(&TrayvaneAppState::_startAllBots)));
    }
    menu << TrayMenuItem::separator();

    if (!projects.isEmpty()) {
        for (const ProjectConfig &project : projects) {
            BotManager *manager = _botManagers.value(project.name);
            const bool isRunning = manager && manager->isRunning();
            const QString name = project.name;
            QList<TrayMenuItem> items;
            items << TrayMenuItem::normal(isRunning ? QStringLiteral("Stop") : QStringLiteral("Start"), [self, name] {
                if (self)
                    self->_toggleBot(name);
            });
            items << TrayMenuItem::normal(QStringLiteral("Edit..."), [self, project] {
                if (self)
                    Async::startDetached(self->_showEditProjectDialog(project), QStringLiteral("Editing the project"));
            });
            menu << TrayMenuItem::submenu((isRunning ? QStringLiteral("● ") : QStringLiteral("○ ")) + name, items);
        }
        menu << TrayMenuItem::separator();
    } else {
        menu << TrayMenuItem::disabled(QStringLiteral("No project configured"));
    }
    menu << TrayMenuItem::normal(QStringLiteral("Add Project..."), run(&TrayvaneAppState::_showAddProjectDialog));
    menu << TrayMenuItem::separator();

    // A click switches the value the settings hold then: the window's switch
    // may have changed it since the menu was built.
    menu << TrayMenuItem::checkbox(QStringLiteral("Skip Permission Prompts"), settings.skipPermissions(), [self] {
        if (!self)
            return;
        // The switch updates the menu itself, as it does from the window.
        Async::startDetached(self->_handleSkipPermissionsChanged(!self->_settingsManager->settings().skipPermissions()),
                             QStringLiteral("Switching skip permissions"));
    });
    menu << TrayMenuItem::checkbox(QStringLiteral("Auto-start on Login"), settings.autoStart(), [self] {
        if (!self)
            return;
        Async::startDetached([](QPointer<TrayvaneAppState> self, bool value) -> QCoro::Task<> {
            co_await self->_handleAutoStartChanged(value);
            if (self)
                co_await self->_updateTrayMenu();
        }(self, !self->_settingsManager->settings().autoStart()), QStringLiteral("Switching auto-start"));
    });
    menu << TrayMenuItem::separator();

    menu << TrayMenuItem::normal(_isWindowVisible ? QStringLiteral("Hide Window") : QStringLiteral("Show Window"),
                                 run(&TrayvaneAppState::_toggleWindow));
    menu << TrayMenuItem::normal(QStringLiteral("View Logs"), run(&TrayvaneAppState::_openLogFile));
    menu << TrayMenuItem::normal(QStringLiteral("Help & Guides"), run(&TrayvaneAppState::_openHelpPage));
    menu << TrayMenuItem::normal(QStringLiteral("Quit"), run(&TrayvaneAppState::_quit));
    return menu;
}

QCoro::Task<> TrayvaneAppState::_startAllBots()
{
    co_await _switchAllBots(true);
}

QCoro::Task<> TrayvaneAppState::_stopAllBots()
{
    co_await _switchAllBots(false);
}

QCoro::Task<> TrayvaneAppState::_switchAllBots(bool start)
{
    QPointer<TrayvaneAppState> self(this);
    QList<QPointer<BotManager>> managers;
    for (BotManager *manager : _botManagers.managers())
        managers << manager;
    // One after the other, in map order; each is looked at when its turn comes.
    for (const QPointer<BotManager> &manager : managers) {
        if (manager && manager->isRunning() != start) {
            if (start)
                co_await manager->start();
            else
                co_await manager->stop();
        }
        if (!self)
            co_return;
    }
    co_await _updateTrayMenu();
}

QCoro::Task<> TrayvaneAppState::_openLogFile()
{
    const QString path = _log->logPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        _addLog(QStringLiteral("No log file found"));
        co_return;
    }
    QPointer<TrayvaneAppState> self(this);
    // The default application for the file opens it; its answer is not reported.
    if (_platform.urlOpener)
        co_await _platform.urlOpener->open(QUrl::fromLocalFile(path));
    if (self)
        _addLog(QStringLiteral("Opened log file"));
}

QCoro::Task<> TrayvaneAppState::_openHelpPage()
{
    const QString address = _botEnvironment.helpPageUrl.trimmed();
    if (address.isEmpty()) {
        _addLog(QStringLiteral("Help page not configured"));
        co_return;
    }
    if (_platform.urlOpener)
        co_await _platform.urlOpener->open(QUrl(address));
}

QCoro::Task<> TrayvaneAppState::_showAddProjectDialog()
{
    _editingProject = ProjectConfig{};
    _refresh();
    co_await _showWindow();
}

QCoro::Task<> TrayvaneAppState::_showEditProjectDialog(ProjectConfig project)
{
    QPointer<TrayvaneAppState> self(this);
    QPointer<BotManager> manager = _botManagers.value(project.name);
    if (manager && manager->isRunning()) {
        co_await _showWindow();
        if (!self)
            co_return;
        const bool stop = co_await _showBotRunningDialog();
        if (!self || !stop)
            co_return;
        if (manager)
            co_await manager->stop();
        if (!self)
            co_return;
        co_await _updateTrayMenu();
        if (!self)
            co_return;
    }
    _editingProject = std::move(project);
    _refresh();
    co_await _showWindow();
}

QCoro::Task<bool> TrayvaneAppState::_showBotRunningDialog()
{
    if (!_platform.dialogs)
        co_return false;
    co_return co_await _platform.dialogs->confirm(QStringLiteral("Bot is running"),
                                                  QStringLiteral("Stop the bot to change project settings."),
                                                  QStringLiteral("Cancel"), QStringLiteral("Stop Bot"));
}

void TrayvaneAppState::onWindowBlur()
{
    // The window stays while a form is being filled in (a folder picker may have
    // taken the focus), during onboarding, and while there is nothing else to show;
    // and always when there is no tray to bring it back.
    if (_trayMissing || _editingProject || _showOnboarding || _settingsManager->settings().projects().isEmpty())
        return;
    Async::startDetached(_hideWindow(), QStringLiteral("Hiding the window"));
}

void TrayvaneAppState::onWindowClose()
{
    // The window has no working close button; closing never ends the application,
    // except when the window is all there is (no tray): then it quits, bots first.
    if (_trayMissing)
        Async::startDetached(_quit(), QStringLiteral("Quitting"));
}

void TrayvaneAppState::onTrayIconPressed(Qt::MouseButton)
{
    if (_platform.tray)
        _platform.tray->popUpMenu();
}
