#include "runner/Program.h"

#include "app/SingleInstance.h"
#include "app/WindowControl.h"
#include "async/Async.h"
#include "BuildConfig.h"
#include "platform/TerminationSignals.h"
#include "settings/SettingsManager.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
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

// --help and --version print and end the process here. They need no display,
// so they are read before the GUI starts.
void readCommandLine(int argc, char *argv[])
{
    QCoreApplication core(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Drive the claude command-line tool on this computer from Telegram. "
                       "Pendrel Vost lives in the system tray; its menu starts and stops the projects' bots."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(core);
}

} // namespace

int runProgram(int argc, char *argv[], AppOptions options)
{
    readCommandLine(argc, argv);
    QApplication app(argc, argv);
    nameApplication();
    introduceToTheDesktop();
    // The application lives in the tray: closing or hiding the window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SettingsManager::applicationSupportFolder());
    if (!instance.acquire()) {
        // A second poller of the same bots would only get Telegram's 409 answers.
        if (instance.askRunningInstanceToShow())
            say(QStringLiteral("Pendrel Vost is already running: its window was shown."));
        else
            say(QStringLiteral("Pendrel Vost is already running."));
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
    // Ended by the system: quit as from the menu. A second request while the
    // bots are stopping ends at once.
    bool quitting = false;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, state, [state, &quitting](int number) {
        if (quitting) {
            QCoreApplication::exit(128 + number);
            return;
        }
        quitting = true;
        say(QStringLiteral("[Init] Asked to end (signal %1): quitting").arg(number));
        Async::startDetached(state->quit(), QStringLiteral("Quitting"));
    });
    return app.exec();
}
