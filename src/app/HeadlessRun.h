#pragma once

#include "app/TrayvaneAppState.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class AppVersion;
class LogService;

// The bots without a window or a tray, for a machine without a desktop. The
// application's own controller runs them, built without platform services
// (only the version, which the update check sends): the same start-up, the
// same update gate (a required update blocks the bots here too), the same
// start of bots at launch, with its retries. It starts the bots a launch
// starts by itself ("Start bots at launch" and the bots left running), or
// every project's. The projects' activity, which the window would show, goes
// to the log. Nothing here needs a display.
class HeadlessRun : public QObject
{
    Q_OBJECT
public:
    // The process's exit status when no bot is to run: sysexits' EX_CONFIG,
    // which the service unit tells its manager not to restart on.
    static constexpr int nothingToRun = 78;
    // When start-up stopped, or no bot could start.
    static constexpr int startUpFailed = 1;
    // When another instance (the desktop one, or another without a window)
    // runs the bots already: sysexits' EX_TEMPFAIL, not restarted either.
    static constexpr int alreadyRunning = 75;

    struct Options
    {
        // Every project's bot, rather than those a launch starts.
        bool allProjects = false;
        AppVersion *appVersion = nullptr;
        BotEnvironment bots = BotEnvironment::fromBuild();
        UpdateServiceConfig update = UpdateServiceConfig::fromBuild();
        // Null: the store in the application-support folder.
        std::unique_ptr<SettingsManager> settingsManager;
        // Null: the process-wide log.
        LogService *log = nullptr;
        // Ends the process with a status. Null: the event loop ends with it.
        std::function<void(int status)> exit;
    };

    explicit HeadlessRun(Options options, QObject *parent = nullptr);
    ~HeadlessRun() override;

    TrayvaneAppState &state() const { return *_state; }

    // Start-up, then the bots. Ends the process with nothingToRun when there
    // is no bot to start, with startUpFailed when start-up stops or none of
    // the bots started and none is tried again; otherwise the bots run until
    // quit.
    QCoro::Task<> run();
    // Every bot stopped (their claude children ended), then the process ends with 0.
    QCoro::Task<> quit();

private:
    void _end(int status, const QString &why);

    LogService *_log;
    std::function<void(int)> _exit;
    std::unique_ptr<TrayvaneAppState> _state;
    bool _ending = false;
    // The status of a run that ended by itself; none when it was asked to end.
    std::optional<int> _status;
};
