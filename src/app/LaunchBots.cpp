#include "app/LaunchBots.h"

#include "app/ProjectBots.h"
#include "app/TrayControl.h"
#include "app/UpdateGate.h"
#include "async/Async.h"
#include "async/ThrottledCall.h"
#include "settings/SettingsManager.h"

#include <QPointer>
#include <QScopeGuard>

LaunchBots::LaunchBots(Mode mode, SettingsManager &settings, ProjectBots &bots, UpdateGate &updateGate, QObject *parent)
    : QObject(parent), _mode(mode), _settings(settings), _bots(bots), _updateGate(updateGate),
      _writeLater(new ThrottledCall(TrayControl::refreshGap, [this] { _write(); }, this))
{
}

QStringList LaunchBots::names() const
{
    const AppSettings &settings = _settings.settings();
    if (_mode == Mode::asChosen)
        return settings.projectsToStartAtLaunch();
    QStringList names;
    for (const ProjectConfig &project : settings.projects())
        names << project.name;
    return names;
}

QCoro::Task<> LaunchBots::start()
{
    QPointer<LaunchBots> self(this);
    CompletionSignal done = _done;
    const auto signalDone = qScopeGuard([&done] { done.complete(); });
    const QStringList names = this->names();
    if (names.isEmpty())
        co_return;
    // The update check has its say first: with an update required, the bots
    // start blocked, and none handles a message before the check has answered.
    // The check's own limit bounds the wait; a little more covers reading the version.
    const CompletionSignal firstCheck = _updateGate.firstCheck();
    co_await CompletionSignal::waitFor(firstCheck, _updateGate.checkTimeLimit() + std::chrono::seconds(1));
    if (!self)
        co_return;
    for (const QString &name : names)
        _bots.addLog(name, QStringLiteral("Starting at launch"));
    co_await _bots.startAtLaunch(names);
}

void LaunchBots::note(const QString &name, bool running)
{
    QStringList names = _chosen.value_or(_settings.settings().runningProjects());
    if (running && !names.contains(name))
        names << name;
    else if (!running)
        names.removeAll(name);
    if (names == _settings.settings().runningProjects() && !_chosen)
        return;
    _chosen = names;
    _writeLater->request();
}

void LaunchBots::flush()
{
    _writeLater->flush();
}

void LaunchBots::_write()
{
    if (!_chosen)
        return;
    const QStringList names = *std::exchange(_chosen, std::nullopt);
    // Done before its first suspension, as every save is: the record is
    // current for whoever reads it next.
    Async::startDetached(_settings.updateRunningProjects(names), QStringLiteral("Saving the running bots"));
}
