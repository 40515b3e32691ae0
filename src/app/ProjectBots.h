#pragma once

#include "app/BotManagerMap.h"
#include "settings/ProjectConfig.h"
#include "telegram/BotConfig.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

class BotManager;

// The projects' bots: one bot manager and one in-memory activity log per
// project name, for the life of the process, and the block a required update
// puts on all of them. It needs no widget: the window, the tray and a
// headless run read the same state and call the same operations.
class ProjectBots : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxLogLines = 100;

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

    // Starts or stops the project's bot without waiting; nothing when it has no manager.
    void toggle(const QString &name);
    // "Start All" and "Stop All": every stopped (running) bot, one after the
    // other in map order, each looked at when its turn comes.
    QCoro::Task<> startAll();
    QCoro::Task<> stopAll();
    // Quitting: every manager is asked to stop, running or not, one after the other in map order.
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

private:
    QCoro::Task<> _switchAll(bool start);
    void _disposeManager(BotManager *manager);
    void _deleteWhenIdle(QPointer<BotManager> manager);

    BotEnvironment _environment;
    BotManagerMap _managers;
    QHash<QString, QStringList> _logs;
    // Set once an update is required: the answer's download address.
    std::optional<QString> _updateDownloadUrl;
};
