#include "runner/Program.h"

#include "app/HeadlessRun.h"
#include "app/ProjectCommands.h"
#include "app/SingleInstance.h"
#include "app/WindowControl.h"
#include "async/Async.h"
#include "BuildConfig.h"
#include "logging/LogService.h"
#include "platform/TerminalInput.h"
#include "platform/TerminationSignals.h"
#include "platform/qt/QtAppVersion.h"
#include "runner/CommandLine.h"
#include "settings/SettingsManager.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void complain(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

void nameApplication()
{
    QCoreApplication::setApplicationName(SettingsManager::applicationName);
    QCoreApplication::setApplicationVersion(QString::fromUtf8(BuildConfig::appVersion));
}

// The icon shows on the window, the dialogs and the task bar; the desktop
// entry's name lets a Wayland desktop tie the windows to their launcher.
void introduceToTheDesktop()
{
    QGuiApplication::setDesktopFileName(QString::fromUtf8(BuildConfig::appId));
    const QDir sizes(QStringLiteral(":/assets/app_icon"));
    QIcon icon;
    for (const QString &file : sizes.entryList({QStringLiteral("*.png")}))
        icon.addFile(sizes.filePath(file));
    QApplication::setWindowIcon(icon);
}

// --help and --version print and end the process here. Nothing of the
// command line needs a display, so it is read before any GUI starts.
CommandLine readCommandLine(int argc, char *argv[])
{
    QCoreApplication core(argc, argv);
    nameApplication();
    return CommandLine::read(core.arguments());
}

// Ended by the system (logging out, a service manager, Ctrl+C): quit the
// orderly way, bots first. A second request while the bots are stopping
// ends at once.
void quitOnTermination(TerminationSignals &termination, QObject *context, std::function<QCoro::Task<>()> quit)
{
    auto quitting = std::make_shared<bool>(false);
    QObject::connect(&termination, &TerminationSignals::terminationRequested, context,
                     [quitting, quit = std::move(quit)](int number) {
                         if (*quitting) {
                             QCoreApplication::exit(128 + number);
                             return;
                         }
                         *quitting = true;
                         say(QStringLiteral("[Init] Asked to end (signal %1): quitting").arg(number));
                         Async::startDetached(quit(), QStringLiteral("Quitting"));
                     });
}

int runDesktop(int argc, char *argv[], AppOptions options)
{
    QApplication app(argc, argv);
    nameApplication();
    introduceToTheDesktop();
    // The application lives in the tray: closing or hiding the window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SettingsManager::applicationSupportFolder());
    if (!instance.acquire()) {
        // A second poller of the same bots would only get Telegram's 409 answers.
        switch (instance.askRunningInstanceToShow()) {
        case SingleInstance::ShowAnswer::shown:
            say(QStringLiteral("Pendrel Vost is already running: its window was shown."));
            break;
        case SingleInstance::ShowAnswer::noWindow:
            say(QStringLiteral("Pendrel Vost is already running without a window (--headless): "
                               "stop it to use the window here."));
            break;
        case SingleInstance::ShowAnswer::none:
            say(QStringLiteral("Pendrel Vost is already running."));
            break;
        }
        return 0;
    }

    // Before the entry: start-up may be over before the event loop runs, and
    // a request to end must find it listening by then.
    TerminationSignals termination;
    Theme::apply(app);
    AppEntry entry(std::move(options));
    TrayvaneAppState *state = &entry.state();
    QObject::connect(&instance, &SingleInstance::showRequested, state, [state] {
        say(QStringLiteral("[Init] Another start asked for the window"));
        state->window().show();
    });
    quitOnTermination(termination, state, [state] { return state->quit(); });
    return app.exec();
}

// Only a QCoreApplication: no platform plugin, no display.
int runHeadless(int argc, char *argv[], AppOptions options, bool allProjects)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    SingleInstance instance(SettingsManager::applicationSupportFolder());
    instance.runWithoutWindow();
    if (!instance.acquire()) {
        complain(QStringLiteral("Pendrel Vost is already running for this user (with its window, or without one): "
                                "its bots cannot run twice."));
        return HeadlessRun::alreadyRunning;
    }
    // The log goes where a service manager collects the output too.
    LogService::instance().echoToStandardError();
    TerminationSignals termination;
    QtAppVersion version;
    HeadlessRun::Options headless;
    headless.allProjects = allProjects;
    headless.appVersion = &version;
    headless.bots = std::move(options.bots);
    headless.update = std::move(options.update);
    HeadlessRun run(std::move(headless));
    QObject::connect(&instance, &SingleInstance::showRequested, &run,
                     [] { say(QStringLiteral("[Init] Another start asked for the window: this one runs without it")); });
    quitOnTermination(termination, &run, [&run] { return run.quit(); });
    // From the event loop: an end decided at once must find it running.
    QTimer::singleShot(0, &run, [&run] { Async::startDetached(run.run(), QStringLiteral("Running without a window")); });
    return app.exec();
}

QCoro::Task<> exitWith(QCoro::Task<int> command)
{
    const int status = co_await std::move(command);
    QCoreApplication::exit(status);
}

int runProjectCommand(int argc, char *argv[], const AppOptions &options, CommandLine command)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    // A running instance holds the projects in memory and would write its
    // own record over a change made beside it: changes wait until it has quit.
    SingleInstance instance(SettingsManager::applicationSupportFolder());
    instance.runWithoutWindow();
    if (command.command != CommandLine::Command::projectList && !instance.acquire()) {
        complain(QStringLiteral("Pendrel Vost is running: quit it first (\"Quit\" in its tray menu, or "
                                "systemctl --user stop pendrel-vost.service), then run this again."));
        return 1;
    }
    if (command.command == CommandLine::Command::projectAdd) {
        // Never on the command line, where ps and the shell's history would show it.
        const std::optional<QString> token = TerminalInput::readSecretLine(QStringLiteral("Bot token: "));
        command.project.telegramBotToken = token.value_or(QString());
    }
    SettingsManager settings;
    ProjectCommands commands(settings, options.bots.telegramApiServer, {say, complain});
    QTimer::singleShot(0, &app, [&] {
        QCoro::Task<int> task = command.command == CommandLine::Command::projectAdd      ? commands.add(command.project)
                                : command.command == CommandLine::Command::projectRemove ? commands.remove(command.project.name)
                                                                                         : commands.list();
        Async::startDetached(exitWith(std::move(task)), [](const QString &error) {
            complain(QStringLiteral("Failed: ") + error);
            QCoreApplication::exit(1);
        });
    });
    return app.exec();
}

} // namespace

int runProgram(int argc, char *argv[], AppOptions options)
{
    const CommandLine command = readCommandLine(argc, argv);
    if (command.error) {
        complain(*command.error);
        complain(QStringLiteral("Pendrel_Vost --help lists the options and commands."));
        return 1;
    }
    switch (command.command) {
    case CommandLine::Command::desktop:
        return runDesktop(argc, argv, std::move(options));
    case CommandLine::Command::headless:
        return runHeadless(argc, argv, std::move(options), command.allProjects);
    case CommandLine::Command::projectAdd:
    case CommandLine::Command::projectList:
    case CommandLine::Command::projectRemove:
        return runProjectCommand(argc, argv, options, command);
    }
    return 1;
}
