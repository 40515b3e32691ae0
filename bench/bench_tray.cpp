// What the application costs in the tray: the time from starting the program
// to its tray icon set and its menu handed over, with 20 configured projects;
// its resident memory with the window hidden and 20 bots started against the
// fake Bot API server; and its CPU time while it idles in that state.
//
// The real program (the test build, whose only difference is the Telegram
// server's address) runs under an X server on a private session bus, as on a
// desktop: this benchmark is the panel that hosts its tray icon, and it starts
// the bots with the menu's "Start All", over D-Bus. It runs itself under
// xvfb-run and dbus-run-session when it is not inside them yet.
//
// "Start All" is timed for 20 and 50 projects, each with the fake server
// answering getMe at once and 100 ms late (as a real link to Telegram may):
// from the click to every bot's first long poll held by the server, and the
// program's CPU time over that span and the half second after it, in which
// the tray and the window settle.
//
// Options: --runs N (10 start-ups), --projects N (20), --idle-seconds N (60),
// --start-all-runs N (3 per case; the median is printed).

#include "BenchOptions.h"
#include "EventLoopWait.h"
#include "settings/AppSettings.h"
#include "settings/SettingsManager.h"
#include "support/FakeBotApiServer.h"
#include "support/StatusNotifierHost.h"
#include "support/TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

struct Options
{
    int runs = 10;
    int projects = 20;
    int idleSeconds = 60;
    int startAllRuns = 3;
};

Options parseOptions(const QStringList &args)
{
    Options options;
    options.runs = intOption(args, "--runs", options.runs);
    options.projects = intOption(args, "--projects", options.projects);
    options.idleSeconds = intOption(args, "--idle-seconds", options.idleSeconds);
    options.startAllRuns = intOption(args, "--start-all-runs", options.startAllRuns);
    return options;
}

// A field of /proc/<pid>/status, in kB.
long statusKb(qint64 pid, const char *field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// User plus system CPU time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = file.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // After "pid (comm) ", utime and stime are fields 12 and 13 (from 0, state first).
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One run of the program; records when its start-up printed that the tray was set.
struct Program
{
    QProcess process;
    QElapsedTimer clock;
    QByteArray output;
    double trayInitializedMs = -1;

    explicit Program(const FakeBotApiServer &server)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("PV_TEST_TELEGRAM_API_SERVER"), server.url().toString());
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            output += process.readAllStandardOutput();
            if (trayInitializedMs < 0 && output.contains("[Init] Tray initialized"))
                trayInitializedMs = double(clock.nsecsElapsed()) / 1e6;
        });
        clock.start();
        process.start(QStringLiteral(PV_TEST_APP));
    }
};

// A settings file with count projects, each with its own folder, all on the fake server's bot.
void writeProjects(const TestHome &home, int count)
{
    QList<ProjectConfig> projects;
    for (int i = 1; i <= count; ++i) {
        const QString path = home.filePath(QStringLiteral("projects/project-%1").arg(i));
        QDir().mkpath(path);
        projects << ProjectConfig{QStringLiteral("Project %1").arg(i), path, FakeBotApiServer::defaultToken,
                                  QStringLiteral("1609506098")};
    }
    const AppSettings settings(projects, projects.first().name, false, true, true, {}, AppSettings::newInstallId());
    home.writeFile(SettingsManager::applicationSupportFolder() + QStringLiteral("/settings.prod.json"),
                   QByteArray::fromStdString(settings.toJson().dump()));
}

struct StartAll
{
    double seconds = -1; // click -> every bot's first poll held
    double cpuSeconds = -1;
};

// One program with count projects: "Start All", timed; then Quit.
std::optional<StartAll> timeStartAll(StatusNotifierWatcher &watcher, FakeBotApiServer &server, const TestHome &home,
                                     int count, int getMeDelayMs)
{
    writeProjects(home, count);
    server.clearFaults();
    if (getMeDelayMs > 0)
        server.injectFault(QStringLiteral("getMe"), FakeBotApiServer::Fault::delay(getMeDelayMs), -1);
    const qsizetype registered = watcher.items().size();
    Program program(server);
    if (!runUntil([&] { return watcher.items().size() > registered; }, 20000))
        return std::nullopt;
    TrayHost host(watcher.items().last());
    if (!runUntil([&] { return host.labels().contains(QStringLiteral("Start All")); }, 20000))
        return std::nullopt;
    runFor(300); // start-up's own work is over
    const qint64 pid = program.process.processId();
    const int heldBefore = server.heldPolls();
    StartAll result;
    const double cpuBefore = cpuSeconds(pid);
    QElapsedTimer clock;
    clock.start();
    if (!host.click(QStringLiteral("Start All")))
        return std::nullopt;
    // Watched at the server, not in the menu: reading the menu over D-Bus would cost the program CPU.
    const bool started = runUntil([&] { return server.heldPolls() >= heldBefore + count; }, 120000);
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    runFor(500);
    result.cpuSeconds = cpuSeconds(pid) - cpuBefore;
    const QString allRunning = QStringLiteral("(%1/%1 bots running)").arg(count);
    const bool shown = runUntil([&] { return host.labels().contains(allRunning); }, 10000);
    host.click(QStringLiteral("Quit"));
    program.process.waitForFinished(30000);
    server.clearFaults();
    if (!started || !shown) {
        std::fprintf(stderr, "bench_tray: Start All of %d bots did not finish (%d polls held, menu: %s)\n", count,
                     server.heldPolls() - heldBefore, qPrintable(host.labels().join(QStringLiteral(" | "))));
        return std::nullopt;
    }
    return result;
}

int reexecInSession(int argc, char *argv[])
{
    // An X server and a private session bus for the program and its tray.
    std::vector<char *> args;
    char xvfb[] = "xvfb-run", auto_[] = "-a", server[] = "-s", screen[] = "-screen 0 1280x800x24",
         dbus[] = "dbus-run-session", dashes[] = "--";
    for (char *arg : {xvfb, auto_, server, screen, dbus, dashes})
        args.push_back(arg);
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    setenv("PV_BENCH_IN_SESSION", "1", 1);
    execvp(args[0], args.data());
    std::fprintf(stderr, "bench_tray: cannot run xvfb-run (install xvfb and dbus)\n");
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("PV_BENCH_IN_SESSION"))
        return reexecInSession(argc, argv);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());

    TestHome home;
    home.installFakeClaude();
    FakeBotApiServer server;
    writeProjects(home, options.projects);

    StatusNotifierWatcher watcher;
    QString why;
    if (!watcher.registerOnSessionBus(&why)) {
        std::fprintf(stderr, "bench_tray: no session bus: %s\n", qPrintable(why));
        return 1;
    }

    // ---- start-up, several times
    std::vector<double> toTray, toPanel;
    for (int run = 0; run < options.runs; ++run) {
        const qsizetype registered = watcher.items().size();
        Program program(server);
        const bool up = runUntil([&] { return watcher.items().size() > registered; }, 20000)
                        && runUntil([&] { return TrayHost(watcher.items().last()).labels().contains("Quit"); }, 20000);
        const double panelMs = double(program.clock.nsecsElapsed()) / 1e6;
        runUntil([&] { return program.trayInitializedMs >= 0; }, 5000);
        if (!up || program.trayInitializedMs < 0) {
            std::fprintf(stderr, "bench_tray: start-up %d did not reach the tray\n%s\n", run + 1, program.output.constData());
            return 1;
        }
        toTray.push_back(program.trayInitializedMs);
        toPanel.push_back(panelMs);
        TrayHost(watcher.items().last()).click(QStringLiteral("Quit"));
        program.process.waitForFinished(20000);
    }
    std::printf("start-up with %d projects, %d runs (process start -> tray icon set and menu handed over):\n",
                options.projects, options.runs);
    std::printf("  median %.0f ms, max %.0f ms\n", median(toTray), *std::max_element(toTray.begin(), toTray.end()));
    std::printf("  menu readable by the panel over D-Bus: median %.0f ms\n", median(toPanel));

    // ---- memory and idle CPU with every bot started
    const qsizetype registered = watcher.items().size();
    Program program(server);
    if (!runUntil([&] { return watcher.items().size() > registered; }, 20000)) {
        std::fprintf(stderr, "bench_tray: no tray icon\n");
        return 1;
    }
    TrayHost host(watcher.items().last());
    runUntil([&] { return host.labels().contains(QStringLiteral("Start All")); }, 20000);
    const qint64 pid = program.process.processId();
    const long idleRssKb = statusKb(pid, "VmRSS:");
    host.click(QStringLiteral("Start All"));
    const QString allRunning = QStringLiteral("(%1/%1 bots running)").arg(options.projects);
    if (!runUntil([&] { return host.labels().contains(allRunning); }, 120000)) {
        std::fprintf(stderr, "bench_tray: the bots did not all start: %s\n", qPrintable(host.labels().join(" | ")));
        return 1;
    }
    runFor(2000); // the last polls reach the server
    const long rssKb = statusKb(pid, "VmRSS:");
    std::printf("resident memory, window hidden: %.1f MB with no bot, %.1f MB with %d bots started (%d polls seen)\n",
                double(idleRssKb) / 1024, double(rssKb) / 1024, options.projects,
                server.callCount(QStringLiteral("getUpdates")));

    const double cpuBefore = cpuSeconds(pid);
    QElapsedTimer idle;
    idle.start();
    runFor(options.idleSeconds * 1000);
    const double cpu = cpuSeconds(pid) - cpuBefore;
    const double seconds = double(idle.elapsed()) / 1000;
    std::printf("idle CPU over %.0f s with %d bots started: %.3f s of CPU, %.2f %% of one core\n", seconds,
                options.projects, cpu, 100 * cpu / seconds);

    host.click(QStringLiteral("Quit"));
    program.process.waitForFinished(30000);

    // ---- Start All, 20 and 50 bots, getMe answered at once and 100 ms late
    std::printf("Start All (click -> every bot polling; CPU over that and the 0.5 s after), median of %d:\n",
                options.startAllRuns);
    for (const int delay : {0, 100}) {
        for (const int count : {20, 50}) {
            std::vector<double> times, cpus;
            for (int run = 0; run < options.startAllRuns; ++run) {
                const std::optional<StartAll> measured = timeStartAll(watcher, server, home, count, delay);
                if (!measured)
                    return 1;
                times.push_back(measured->seconds);
                cpus.push_back(measured->cpuSeconds);
            }
            std::printf("  %2d bots, getMe %3d ms late: %.2f s, %.0f ms of CPU (%.1f ms per bot)\n", count, delay,
                        median(times), median(cpus) * 1000, median(cpus) * 1000 / count);
        }
    }
    return 0;
}
