#pragma once

#include "app/BotManagerMap.h"
#include "platform/PlatformServices.h"
#include "platform/TrayMenuItem.h"
#include "settings/ProjectConfig.h"
#include "settings/SettingsManager.h"
#include "telegram/BotConfig.h"
#include "update/UpdateCheckResult.h"
#include "update/UpdateService.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class LogService;

// The application controller: runs the start-up sequence and owns, for the life
// of the process, the settings store, one bot manager and one in-memory activity
// log per project. It reaches the tray, the window and dialogs only through the
// platform services it is given. Every change to what the window shows is
// announced with changed().
class TrayvaneAppState : public QObject
{
    Q_OBJECT
public:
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
    };

    static constexpr int maxLogLines = 100;
    static constexpr QSize normalWindowSize{360, 520};
    static constexpr QSize onboardingWindowSize{400, 700};
    static constexpr QPoint windowPosition{100, 30};
    static inline const QString runningIconAsset = QStringLiteral("assets/tray_icon_running.png");
    static inline const QString stoppedIconAsset = QStringLiteral("assets/tray_icon_stopped.png");
    static inline const QString toolTip = QStringLiteral("Pendrel Vost");

    explicit TrayvaneAppState(Dependencies dependencies, QObject *parent = nullptr);
    ~TrayvaneAppState() override;

    // ---- state the window shows
    SettingsManager &settingsManager() const { return *_settingsManager; }
    const BotManagerMap &botManagers() const { return _botManagers; }
    const QHash<QString, QStringList> &projectLogs() const { return _projectLogs; }
    bool isLoading() const { return _isLoading; }
    const std::optional<ProjectConfig> &editingProject() const { return _editingProject; }
    bool claudeInstalled() const { return _claudeInstalled; }
    bool isWindowVisible() const { return _isWindowVisible; }
    bool showOnboarding() const { return _showOnboarding; }
    const std::optional<UpdateCheckResult> &updateResult() const { return _updateResult; }
    // The running application's version, as the update service knows it.
    QString currentVersion() const;
    UpdateService &updateService() const { return *_updateService; }
    // No tray to come back from: the window stays shown and closing it quits.
    bool trayMissing() const { return _trayMissing; }
    // The platform services and the bots' environment, for the screens.
    const PlatformServices &platform() const { return _platform; }
    const BotEnvironment &botEnvironment() const { return _botEnvironment; }

    // ---- lifecycle
    // Listens to the tray and the window, then starts _initApp without waiting.
    void initState();
    QCoro::Task<> _initApp();
    void dispose();

    // ---- bots and activity logs
    void _initAllBotManagers();
    void _initBotManagerForProject(ProjectConfig project);
    QCoro::Task<> _checkClaudeCli();
    void _addLog(QString message);
    void _addLogForProject(QString name, QString message);

    // ---- operations of the screens and the tray menu
    QCoro::Task<> _saveProject(ProjectConfig project, std::optional<QString> oldName = std::nullopt);
    QCoro::Task<> _deleteProject(QString name);
    void _cancelEditProject();
    QCoro::Task<> _completeOnboarding(ProjectConfig project);
    QCoro::Task<> _skipOnboarding();
    QCoro::Task<> _handleAutoStartChanged(bool enabled);
    QCoro::Task<> _handleSkipPermissionsChanged(bool enabled);
    QCoro::Task<> _quit();
    // The root screen's handlers: start or stop a project's bot (nothing when it
    // has no manager); empty a project's activity log; open the download page.
    void _toggleBot(QString name);
    void _clearProjectLogs(QString name);
    QCoro::Task<> _openDownloadPage();

    // ---- update check
    QCoro::Task<> _initUpdateService();
    // Run after every check: keeps the result for the window and, when an
    // update is required, blocks every bot and opens the dialog.
    void _handleUpdateCheck(UpdateCheckResult result);
    void _showUpdateRequiredDialog();

    // ---- window and tray
    QCoro::Task<> _initTray();
    QCoro::Task<> _showWindow(bool forOnboarding = false);
    QCoro::Task<> _hideWindow();
    QCoro::Task<> _toggleWindow();
    QCoro::Task<> _resetWindowSize();
    QCoro::Task<> _updateTrayMenu();
    QCoro::Task<> _updateTrayIcon();
    QCoro::Task<> _openLogFile();
    QCoro::Task<> _openHelpPage();
    // "Start All" and "Stop All": every stopped (running) bot, one after the
    // other in map order, then the menu.
    QCoro::Task<> _startAllBots();
    QCoro::Task<> _stopAllBots();
    QCoro::Task<> _showAddProjectDialog();
    QCoro::Task<> _showEditProjectDialog(ProjectConfig project);
    QCoro::Task<bool> _showBotRunningDialog();
    void onWindowBlur();
    void onWindowClose();
    void onTrayIconPressed(Qt::MouseButton button);

signals:
    // The state changed: the window rebuilds what it shows.
    void changed();
    // A line was added to a project's activity log.
    void activityLogged(const QString &projectName, const QString &line);
    // A short notice for the window ("Telegram refused the bot token", ...).
    void noticeRequested(const QString &text);

private:
    void _refresh();
    QList<TrayMenuItem> _buildTrayMenu();
    // "Pendrel Vost", and the required update once a check asked for one.
    QString _trayToolTip() const;
    QCoro::Task<> _switchAllBots(bool start);
    void _disposeManager(BotManager *manager);
    void _deleteWhenIdle(QPointer<BotManager> manager);

    PlatformServices _platform;
    std::unique_ptr<SettingsManager> _settingsManager;
    LogService *_log;
    BotEnvironment _botEnvironment;
    std::function<void(int)> _exit;
    UpdateService *_updateService;

    BotManagerMap _botManagers;
    QHash<QString, QStringList> _projectLogs;
    bool _isLoading = true;
    std::optional<ProjectConfig> _editingProject;
    bool _claudeInstalled = true;
    bool _isWindowVisible = false;
    bool _showOnboarding = false;
    std::optional<UpdateCheckResult> _updateResult;
    // The answer that required an update: its version and download address
    // ("" when it named none). Kept for the rest of the run, as the block is:
    // every bot, also one whose manager is made later, stays blocked.
    struct RequiredUpdate
    {
        QString version;
        QString downloadUrl;
    };
    std::optional<RequiredUpdate> _requiredUpdate;
    bool _trayInitialized = false; // no icon and no menu before the tray is set up
    bool _trayMissing = false;
};
