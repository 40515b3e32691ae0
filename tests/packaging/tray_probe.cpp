// Looks at a program as a desktop sees it on a user's first start: its tray
// item with the menu, and the setup wizard's window with the application's
// icon; then quits it from the tray menu. Run on an X server and a private
// session bus, with nothing but Qt's runtime libraries:
//   xvfb-run -a dbus-run-session -- pv_tray_probe /usr/bin/Pendrel_Vost
// Prints what it saw and exits with 0 when everything was there.

#include "support/StatusNotifierHost.h"
#include "support/X11Windows.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication probe(argc, argv);
    if (argc != 2) {
        say(QStringLiteral("usage: pv_tray_probe PROGRAM"));
        return 2;
    }
    StatusNotifierWatcher watcher;
    QString why;
    if (!watcher.registerOnSessionBus(&why)) {
        say(QStringLiteral("FAIL: no tray host on the session bus: ") + why);
        return 1;
    }

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QString::fromLocal8Bit(argv[1]), {});
    const auto fail = [&app](const QString &what) {
        say(QStringLiteral("FAIL: ") + what);
        app.kill();
        app.waitForFinished(5000);
        return 1;
    };
    if (!app.waitForStarted())
        return fail(QStringLiteral("the program did not start: ") + app.errorString());

    if (!waitFor([&] { return !watcher.items().isEmpty() || app.state() == QProcess::NotRunning; }, 30000)
        || watcher.items().isEmpty())
        return fail(QStringLiteral("no tray item registered"));
    const TrayHost host(watcher.items().first());
    if (!waitFor([&] { return host.labels().contains(QStringLiteral("Quit")); }, 10000))
        return fail(QStringLiteral("the tray menu has no Quit: ") + host.labels().join(QStringLiteral(" | ")));
    say(QStringLiteral("tray item %1, menu: %2").arg(watcher.items().first(), host.labels().join(QStringLiteral(" | "))));

    // The first start opens the setup wizard, 400 by 700.
    std::optional<X11Windows::Window> window;
    if (!waitFor([&] { return (window = X11Windows::viewable(QStringLiteral("Pendrel Vost"))).has_value(); }, 20000))
        return fail(QStringLiteral("no window on the screen"));
    QStringList icons;
    for (QSize size : window->iconSizes)
        icons << sizeText(size);
    say(QStringLiteral("window %1, %2, icon sizes %3").arg(window->id, sizeText(window->size), icons.join(QLatin1Char(' '))));
    if (window->size != QSize(400, 700))
        return fail(QStringLiteral("the window is not the wizard's 400x700"));
    if (!window->iconSizes.contains(QSize(16, 16)) || !window->iconSizes.contains(QSize(256, 256)))
        return fail(QStringLiteral("the window gives the desktop no application icon"));

    if (!host.click(QStringLiteral("Quit")))
        return fail(QStringLiteral("Quit could not be clicked"));
    if (!app.waitForFinished(20000))
        return fail(QStringLiteral("the program did not end after Quit"));
    if (app.exitStatus() != QProcess::NormalExit || app.exitCode() != 0) {
        say(QStringLiteral("FAIL: after Quit the program ended with status %1").arg(app.exitCode()));
        return 1;
    }
    say(QStringLiteral("quit from the tray: status 0"));
    return 0;
}
