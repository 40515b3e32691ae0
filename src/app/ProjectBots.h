#pragma once

#include "app/BotManagerMap.h"
#include "settings/ProjectConfig.h"
#include "telegram/BotConfig.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <optional>

class BotManager;
class QTimer;

// The projects' bots: one bot manager and one in-memory activity log per
// project name, for the life of the process, and the block a required update
// puts on all of them. It needs no widget: the window, the tray and a
// headless run read the same state and call the same operations.
class ProjectBots : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxLogLines = 100;
    // Bots whose start is under way at once (each asks Telegram about its
    // token): "Start All" of fifty bots takes a few round trips, not fifty.
    static constexpr int startsAtOnce = 8;

    // environment.claude: the application's one search for claude (made here when null).
    explicit ProjectBots(BotEnvironment environment, QObject *parent = nullptr);
    ~ProjectBots() override;

    const BotManagerMap &managers() const { return _managers; }
    BotManager *manager(const QString &name) const { return _managers.value(name); }
    // Each project's activity log, newest line first.
    const QHash<QString, QStringList> &logs() const { return _logs; }
    const BotEnvironment &environment() const { return _environment; }

    bool isRunning(const QString &name) const;
    int runningCount() const;

    // A fresh, stopped manager for project, copying skipPermissions now; one
    // stored under the same name is disposed and replaced in its place. The
    // project's log is kept, or begun empty.
    void rebuild(const ProjectConfig &project, bool skipPermissions);
    // Disposes the project's manager and forgets its log.
    void remove(const QString &name);

    // "[HH:mm:ss] " and message on top of the project's log (begun when there
    // is none); the oldest line goes past maxLogLines.
    void addLog(const QString &name, const QString &message);
    // Empties the project's log, when it has one.
    void clearLog(const QString &name);

    // The user's start and stop of one bot (the tray, the window, the
    // project's form and the wizard come here). A start that succeeds and
    // a stop of a running bot are the user's choice for the next launch:
    // choiceChanged() says so. Nothing happens for a project without a manager.
    QCoro::Task<bool> start(QString name);
    QCoro::Task<> stop(QString name);
    // Starts or stops the project's bot without waiting.
    void toggle(const QString &name);
    // "Start All": every stopped bot, startsAtOnce at a time, taken in map
    // order and each looked at when its turn comes. "Stop All": every
    // running bot, one after the other; bots waiting to be tried again are
    // given up.
    QCoro::Task<> startAll();
    QCoro::Task<> stopAll();
    // The bots that start by themselves once the application is up, as
    // startAll starts them. A start that fails is tried again every
    // health-check interval until it succeeds or the user starts or stops
    // that bot; isRetrying() tells.
    QCoro::Task<> startAtLaunch(QStringList names);
    bool isRetrying(const QString &name) const { return _retrying.contains(name); }
    std::chrono::milliseconds retryInterval() const { return _environment.timings.healthCheckInterval; }
    // Quitting: every manager is asked to stop, running or not, one after the
    // other in map order. Not the user's choice: the bots start again at the
    // next launch.
    QCoro::Task<> stopEach();

    // Blocks every bot: the running ones at once, the others (and those of
    // managers made later) as soon as they run, for the rest of the run.
    // downloadUrl: where the answer says the new version is ("" when nowhere).
    void requireUpdate(QString downloadUrl);
    bool isUpdateRequired() const { return _updateDownloadUrl.has_value(); }

    // Disposes every manager's bot service (the orderly tear-down).
    void dispose();

signals:
    // A log changed or a start failed: the window redraws.
    void changed();
    // A line was added to a project's activity log.
    void activityLogged(const QString &projectName, const QString &line);
    // A bot started or stopped: the window, the tray's icon and its menu follow.
    void statusChanged();
    // A start failed; the text says why, for a notice.
    void startFailed(const QString &problem);
    // The user started (running) or stopped the project's bot.
    void choiceChanged(const QString &projectName, bool running);

private:
    QCoro::Task<> _startEach(QStringList names, bool atLaunch);
    QCoro::Task<> _launchStart(QString name);
    void _retryLaunchStarts();
    void _disposeManager(BotManager *manager);
    void _deleteWhenIdle(QPointer<BotManager> manager);

    BotEnvironment _environment;
    BotManagerMap _managers;
    QHash<QString, QStringList> _logs;
    // Set once an update is required: the answer's download address.
    std::optional<QString> _updateDownloadUrl;
    // Projects whose start at launch failed, tried again on every tick.
    QSet<QString> _retrying;
    // Counts Stop All and quit: a launch start in flight when either came is not tried again.
    int _givenUp = 0;
    QTimer *_retryTimer;
};
