#include "app/ProjectBots.h"

#include "async/Async.h"
#include "claude/ClaudeLocator.h"
#include "logging/LogService.h"
#include "network/WakeWatch.h"
#include "settings/ProjectDataFolder.h"
#include "telegram/BotManager.h"
#include "telegram/TelegramBotService.h"

#include <QTime>
#include <QTimer>

ProjectBots::ProjectBots(BotEnvironment environment, QObject *parent)
    : QObject(parent), _environment(std::move(environment)), _retryTimer(new QTimer(this))
{
    // The bots' own rhythm for a lost connection.
    _retryTimer->setInterval(_environment.timings.healthCheckInterval);
    connect(_retryTimer, &QTimer::timeout, this, &ProjectBots::_retryLaunchStarts);
    // One search for claude for the whole application.
    if (!_environment.claude)
        _environment.claude = std::make_shared<ClaudeLocator>();
    // One watch for sleep and the network's return for every bot.
    if (!_environment.wake)
        _environment.wake = WakeWatch::system();
    // The chat's update notice names the answer's address when the build has no page.
    QPointer<ProjectBots> self(this);
    _environment.answeredDownloadUrl = [self] { return self ? self->_updateDownloadUrl.value_or(QString()) : QString(); };
}

ProjectBots::~ProjectBots() = default;

bool ProjectBots::isRunning(const QString &name) const
{
    const BotManager *manager = _managers.value(name);
    return manager && manager->isRunning();
}

int ProjectBots::runningCount() const
{
    int running = 0;
    for (const BotManager *manager : _managers.managers())
        running += manager && manager->isRunning() ? 1 : 0;
    return running;
}

void ProjectBots::rebuild(const ProjectConfig &project, bool skipPermissions)
{
    _disposeManager(_managers.value(project.name));
    if (!_logs.contains(project.name))
        _logs.insert(project.name, QStringList());

    QPointer<ProjectBots> self(this);
    const QString name = project.name;
    auto onLog = [self, name](const QString &text) {
        // A project renamed or deleted meanwhile has lost its log; a line from its
        // old bot winding down must not bring that log back.
        if (self && self->_managers.contains(name))
            self->addLog(name, text);
    };
    auto onStatusChanged = [self]() {
        if (!self)
            return;
        emit self->changed();
        emit self->statusChanged();
    };
    BotEnvironment environment = _environment;
    environment.projectDataFolder = ProjectDataFolder::path(project.name);
    auto *manager = new BotManager(std::move(onLog), std::move(onStatusChanged), project.path, project.telegramBotToken,
                                   project.telegramUserId, skipPermissions, std::move(environment), this);
    // A manager rebuilt after an update was demanded (a saved project, a
    // switched option) must not let its bot run unblocked.
    manager->updateRequired = isUpdateRequired();
    _managers.insert(name, manager);
    // Its card says why, and so does a notice: a start from the tray or the
    // window must not fail with only a line in the log.
    connect(manager, &BotManager::startFailed, this, [this](const QString &problem) {
        emit changed();
        emit startFailed(problem);
    });
}

void ProjectBots::remove(const QString &name)
{
    _retrying.remove(name);
    _disposeManager(_managers.take(name));
    _logs.remove(name);
}

void ProjectBots::addLog(const QString &name, const QString &message)
{
    const QString line = QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))
                         + QStringLiteral("] ") + message;
    QStringList &lines = _logs[name];
    lines.prepend(line);
    while (lines.size() > maxLogLines)
        lines.removeLast();
    emit changed();
    emit activityLogged(name, line);
}

void ProjectBots::clearLog(const QString &name)
{
    auto it = _logs.find(name);
    if (it == _logs.end())
        return;
    it->clear();
    emit changed();
}

QCoro::Task<bool> ProjectBots::start(QString name)
{
    QPointer<ProjectBots> self(this);
    QPointer<BotManager> manager = _managers.value(name);
    if (!manager)
        co_return false;
    // The user took over: no more tries of a start at launch.
    _retrying.remove(name);
    const bool started = co_await manager->start();
    if (self && started)
        emit self->choiceChanged(name, true);
    co_return started;
}

QCoro::Task<> ProjectBots::stop(QString name)
{
    QPointer<ProjectBots> self(this);
    QPointer<BotManager> manager = _managers.value(name);
    if (!manager)
        co_return;
    const bool wasRetrying = _retrying.remove(name);
    const bool wanted = manager->isRunning() || wasRetrying;
    co_await manager->stop();
    if (self && wanted)
        emit self->choiceChanged(name, false);
}

void ProjectBots::toggle(const QString &name)
{
    if (isRunning(name))
        Async::startDetached(stop(name), QStringLiteral("Stopping the bot"));
    else
        Async::startDetached(start(name), QStringLiteral("Starting the bot"));
}

QCoro::Task<> ProjectBots::startAll()
{
    co_await _startEach(_managers.names(), false);
}

QCoro::Task<> ProjectBots::startAtLaunch(QStringList names)
{
    co_await _startEach(std::move(names), true);
}

QCoro::Task<> ProjectBots::_startEach(QStringList names, bool atLaunch)
{
    QPointer<ProjectBots> self(this);
    std::vector<std::function<QCoro::Task<>()>> jobs;
    for (const QString &name : names) {
        jobs.push_back([self, name, atLaunch]() -> QCoro::Task<> {
            // Looked at when its turn comes: started meanwhile, or gone.
            if (!self || !self->_managers.contains(name) || self->isRunning(name))
                return []() -> QCoro::Task<> { co_return; }();
            if (atLaunch)
                return self->_launchStart(name);
            return Async::withoutValue(self->start(name));
        });
    }
    co_await Async::runAtMost(startsAtOnce, std::move(jobs), [](const QString &error) {
        logDetached(LogLevel::error, QStringLiteral("App"), QStringLiteral("Starting a bot failed: ") + error);
    });
}

QCoro::Task<> ProjectBots::_launchStart(QString name)
{
    QPointer<ProjectBots> self(this);
    QPointer<BotManager> manager = _managers.value(name);
    if (!manager)
        co_return;
    const int givenUp = _givenUp;
    const bool started = co_await manager->start();
    if (!self)
        co_return;
    // A start that failed for a reason (a refused token, no claude) is
    // tried again; one stopped or given up meanwhile is not.
    if (started || !manager || manager->startProblem().isEmpty() || givenUp != _givenUp) {
        _retrying.remove(name);
    } else {
        _retrying.insert(name);
        if (!_retryTimer->isActive())
            _retryTimer->start();
        emit changed();
    }
    if (_retrying.isEmpty())
        _retryTimer->stop();
}

void ProjectBots::_retryLaunchStarts()
{
    QStringList names;
    for (const QString &name : _managers.names()) {
        if (_retrying.contains(name) && !isRunning(name))
            names << name;
    }
    Async::startDetached(_startEach(names, true), QStringLiteral("Starting the bots again"));
}

QCoro::Task<> ProjectBots::stopAll()
{
    QPointer<ProjectBots> self(this);
    // Those not started yet are given up as well: the user wants them all stopped.
    const QSet<QString> retrying = std::exchange(_retrying, {});
    ++_givenUp;
    _retryTimer->stop();
    for (const QString &name : retrying)
        emit choiceChanged(name, false);
    QList<QString> names = _managers.names();
    for (const QString &name : names) {
        if (!self)
            co_return;
        if (isRunning(name))
            co_await stop(name);
    }
}

QCoro::Task<> ProjectBots::stopEach()
{
    _retrying.clear();
    ++_givenUp;
    _retryTimer->stop();
    QList<QPointer<BotManager>> managers;
    for (BotManager *manager : _managers.managers())
        managers << manager;
    for (const QPointer<BotManager> &manager : managers) {
        if (manager)
            co_await manager->stop();
    }
}

void ProjectBots::requireUpdate(QString downloadUrl)
{
    _updateDownloadUrl = std::move(downloadUrl);
    // The flag blocks a bot started later; a running one is blocked at once.
    for (BotManager *manager : _managers.managers()) {
        if (!manager)
            continue;
        manager->updateRequired = true;
        if (TelegramBotService *service = manager->service())
            service->setUpdateRequired();
    }
}

void ProjectBots::dispose()
{
    _retrying.clear();
    _retryTimer->stop();
    for (BotManager *manager : _managers.managers()) {
        if (manager)
            manager->dispose();
    }
}

void ProjectBots::_disposeManager(BotManager *manager)
{
    if (!manager)
        return;
    manager->dispose();
    // Its bot may still be winding down in the background, inside objects the
    // manager owns: free the manager only once nothing of it is left.
    _deleteWhenIdle(manager);
}

void ProjectBots::_deleteWhenIdle(QPointer<BotManager> manager)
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
