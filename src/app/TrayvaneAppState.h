#pragma once

#include "app/TrayMenu.h"
#include "app/LaunchBots.h"
#include "async/CompletionSignal.h"
#include "platform/PlatformServices.h"
#include "settings/ProjectConfig.h"
#include "settings/SettingsManager.h"
#include "telegram/BotConfig.h"
#include "update/UpdateService.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class LogService;
class ProjectBots;
class TrayControl;
class UpdateGate;
class WindowControl;

// The application controller: runs the start-up sequence and owns, for the life
// of the process, the settings store, the projects' bots with their activity
// logs (ProjectBots), the window's rules (WindowControl), the tray icon
// (TrayControl) and the update gate (UpdateGate), and hands them to whoever
// shows them. Its own operations are
// the ones that join those parts: start-up, project edits, the two options,
// onboarding finished or skipped, the tray's menu, and quitting. It reaches the
// tray, the window and dialogs only through the platform services it is given.
// Every change to what the window shows is announced with changed().
class TrayvaneAppState : public QObject
{
    Q_OBJECT
public:
    // Which bots start by themselves once start-up is over.
    using LaunchStart = LaunchBots::Mode;

    struct Dependencies
    {
        PlatformServices platform;
        // Null: the store in the platform's application-support folder.
        std::unique_ptr<SettingsManager> settingsManager;
        // Null: the process-wide log.
        LogService *log = nullptr;
        BotEnvironment botEnvironment = BotEnvironment::fromBuild();
        // The version check: the maker's server, the download page and timings.
        UpdateServiceConfig update = UpdateServiceConfig::fromBuild();
        // Ends the process. Null: std::exit. Tests record the status instead.
        std::function<void(int status)> exit;
        LaunchStart launchStart = LaunchStart::asChosen;
    };

    explicit TrayvaneAppState(Dependencies dependencies, QObject *parent = nullptr);
    ~TrayvaneAppState() override;

    // ---- the parts, and the state the window shows besides
    SettingsManager &settingsManager() const { return *_settingsManager; }
    ProjectBots &bots() const { return *_bots; }
    WindowControl &window() const { return *_window; }
    TrayControl &tray() const { return *_tray; }
    UpdateGate &updateGate() const { return *_updateGate; }
    const PlatformServices &platform() const { return _platform; }
    bool isLoading() const { return _isLoading; }
    const std::optional<ProjectConfig> &editingProject() const { return _editingProject; }
    bool claudeInstalled() const { return _claudeInstalled; }
    bool showOnboarding() const { return _showOnboarding; }

    // ---- lifecycle
    // Listens to the tray and the window, then starts initApp without waiting.
    void initState();
    QCoro::Task<> initApp();
    void dispose();

    // ---- projects and options (the screens and the tray menu)
    QCoro::Task<> saveProject(ProjectConfig project, std::optional<QString> oldName = std::nullopt);
    QCoro::Task<> deleteProject(QString name);
    // The empty project form, in the window.
    void showAddProjectDialog();
    // The project's filled form; a running bot is stopped first, if the user agrees.
    QCoro::Task<> showEditProjectDialog(ProjectConfig project);
    void cancelEditProject();
    QCoro::Task<> handleAutoStartChanged(bool enabled);
    QCoro::Task<> handleSkipPermissionsChanged(bool enabled);
    QCoro::Task<> handleStartBotsAtLaunchChanged(bool enabled);
    // Running bots too: each answer asks for the setting as it goes out.
    QCoro::Task<> handleFormattedAnswersChanged(bool enabled);
    // Asked for by the user (or start-up): looks for claude again, for every bot.
    QCoro::Task<> checkClaudeCli();
    // A line for the first project's activity log; dropped when there is no project.
    void addLog(QString message);

    // ---- onboarding
    QCoro::Task<> completeOnboarding(ProjectConfig project);
    void skipOnboarding();

    // ---- the tray menu's own actions
    void openLogFile();
    void openHelpPage();

    // Stops every bot one after the other, removes the tray icon and ends the process.
    QCoro::Task<> quit();
    // Ends once start-up's own start of bots has ended (at once when it starts none).
    CompletionSignal launchStartsDone() const { return _launch->done(); }
    // The projects whose bots start-up starts by itself, as the settings are now.
    QStringList launchNames() const { return _launch->names(); }

signals:
    // The state changed: the window rebuilds what it shows.
    void changed();
    // A short notice for the window ("Telegram refused the bot token", ...).
    void noticeRequested(const QString &text);

private:
    void _refresh();
    // Saves one switch through update, then redraws and logs "<name> enabled" or "disabled".
    QCoro::Task<> _changeOption(std::function<QCoro::Task<bool>()> update, QString name, bool enabled);
    void _initTray();
    TrayMenu::State _trayState() const;
    void _onTrayClick(TrayMenu::Click click);
    QCoro::Task<> _switchAllBots(bool start);
    QCoro::Task<> _switchAutoStart();
    QCoro::Task<bool> _showBotRunningDialog();
    bool _skipPermissions() const;
    // environment, its answers formatted as the settings say at each answer.
    BotEnvironment _withAnswerFormat(BotEnvironment environment);

    PlatformServices _platform;
    std::unique_ptr<SettingsManager> _settingsManager;
    LogService *_log;
    std::function<void(int)> _exit;
    ProjectBots *_bots;
    WindowControl *_window;
    TrayControl *_tray;
    UpdateGate *_updateGate;
    LaunchBots *_launch;

    bool _isLoading = true;
    std::optional<ProjectConfig> _editingProject;
    bool _claudeInstalled = true;
    bool _showOnboarding = false;
};
