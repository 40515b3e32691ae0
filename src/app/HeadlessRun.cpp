#include "app/HeadlessRun.h"

#include "app/ProjectBots.h"
#include "async/Async.h"
#include "logging/LogService.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

TrayvaneAppState::Dependencies dependenciesOf(HeadlessRun::Options &options, LogService *log,
                                              std::function<void(int)> exit)
{
    TrayvaneAppState::Dependencies deps;
    deps.platform.appVersion = options.appVersion;
    deps.settingsManager = std::move(options.settingsManager);
    deps.log = log;
    deps.botEnvironment = std::move(options.bots);
    deps.update = std::move(options.update);
    deps.exit = std::move(exit);
    deps.launchStart = options.allProjects ? TrayvaneAppState::LaunchStart::all : TrayvaneAppState::LaunchStart::asChosen;
    return deps;
}

} // namespace

HeadlessRun::HeadlessRun(Options options, QObject *parent)
    : QObject(parent), _log(options.log ? options.log : &LogService::instance()), _exit(std::move(options.exit))
{
    if (!_exit)
        _exit = [](int status) { QCoreApplication::exit(status); };
    QPointer<HeadlessRun> self(this);
    // The controller's own quit ends the process once the search for claude
    // and the bots have stopped: with 0, or with the reason this run ended.
    _state = std::make_unique<TrayvaneAppState>(dependenciesOf(options, _log, [self](int status) {
        if (self)
            self->_exit(self->_status.value_or(status));
    }));
    // No window shows the projects' activity: it goes to the log (and with
    // it to the standard error), under the project's name.
    connect(&_state->bots(), &ProjectBots::activityLogged, this, [log = _log](const QString &name, const QString &line) {
        // The line's own time of day gives way to the log's timestamp.
        const QString message = line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        Async::startDetached(log->info(name, message), QStringLiteral("Logging"));
    });
}

HeadlessRun::~HeadlessRun()
{
    _state->dispose();
}

QCoro::Task<> HeadlessRun::run()
{
    QPointer<HeadlessRun> self(this);
    const std::optional<QString> failure = co_await Async::failureOf(_state->initApp());
    if (!self)
        co_return;
    if (failure) {
        _end(startUpFailed, QStringLiteral("Start-up stopped: ") + *failure);
        co_return;
    }
    const QStringList names = _state->launchNames();
    if (names.isEmpty()) {
        if (_state->settingsManager().settings().projects().isEmpty())
            _end(nothingToRun, QStringLiteral("No project to run. Add one with: Pendrel_Vost project add --name NAME "
                                              "--path FOLDER --user USER_ID (the bot token on standard input)"));
        else
            _end(nothingToRun, QStringLiteral("No bot to start: \"Start bots at launch\" is off, or no bot was left "
                                              "running. Run with --all to start every project's bot."));
        co_return;
    }
    co_await _log->info(QStringLiteral("App"), QStringLiteral("Running without a window; starting: ") +
                                                   names.join(QStringLiteral(", ")));
    if (!self)
        co_return;
    const CompletionSignal done = _state->launchStartsDone();
    co_await done;
    if (!self || _ending)
        co_return;
    const ProjectBots &bots = _state->bots();
    for (const QString &name : names) {
        if (bots.isRunning(name) || bots.isRetrying(name))
            co_return;
    }
    _end(startUpFailed, QStringLiteral("No bot could start"));
}

QCoro::Task<> HeadlessRun::quit()
{
    // An end already under way ends the process by itself.
    if (_ending)
        co_return;
    _ending = true;
    co_await _state->quit();
}

void HeadlessRun::_end(int status, const QString &why)
{
    if (_ending)
        return;
    _ending = true;
    _status = status;
    // Written where the service manager collects the output as well.
    Async::startDetached(_log->error(QStringLiteral("App"), why), QStringLiteral("Logging"));
    Async::startDetached(_state->quit(), QStringLiteral("Quitting"));
}
