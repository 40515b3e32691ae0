#include "app/HeadlessRun.h"
#include "app/SingleInstance.h"
#include "settings/AppSettings.h"
#include "settings/SettingsManager.h"
#include "support/AsyncTest.h"
#include "support/ChildProcesses.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

// The program, offscreen, in the test's home folder.
std::unique_ptr<QProcess> startProgram()
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(environment);
    process->setProgram(QStringLiteral(PV_TEST_APP));
    process->start();
    return process;
}

// Reads channel into seen until it holds text.
bool waitForText(QProcess &process, QProcess::ProcessChannel channel, const QByteArray &text, QByteArray &seen,
                 int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            seen += channel == QProcess::StandardOutput ? process.readAllStandardOutput() : process.readAllStandardError();
            return seen.contains(text);
        },
        timeoutMs);
}

bool waitForOutput(QProcess &process, const QByteArray &text, QByteArray &seen, int timeoutMs = 10000)
{
    return waitForText(process, QProcess::StandardOutput, text, seen, timeoutMs);
}

void end(QProcess &process)
{
    process.kill();
    process.waitForFinished(5000);
}

// What a machine without a desktop gives the program: no display of any kind.
QProcessEnvironment withoutDisplay(const FakeBotApiServer *server = nullptr)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (server)
        environment.insert(QStringLiteral("PV_TEST_TELEGRAM_API_SERVER"), server->url().toString());
    return environment;
}

// The program without a display, run to its end with input on its standard input.
struct Finished
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Finished runToEnd(const QStringList &arguments, const FakeBotApiServer *server = nullptr, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessEnvironment(withoutDisplay(server));
    process.start(QStringLiteral(PV_TEST_APP), arguments);
    process.write(input);
    process.closeWriteChannel();
    Finished finished;
    // The fake server answers from this event loop: it must keep turning.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        end(process);
        return finished;
    }
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

void writeSettings(const TestHome &home, const AppSettings &settings)
{
    home.writeFile(SettingsManager::applicationSupportFolder() + QStringLiteral("/settings.prod.json"),
                   QByteArray::fromStdString(settings.toJson().dump()));
}

ProjectConfig projectIn(const TestHome &home, const QString &name)
{
    const QString path = home.filePath(QStringLiteral("projects/") + name);
    QDir().mkpath(path);
    return ProjectConfig{name, path, FakeBotApiServer::defaultToken, QStringLiteral("1609506098")};
}


} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void commandLineMistakes_data();
    void commandLineMistakes();
    void headlessWithNothingToRun_data();
    void headlessWithNothingToRun();
    void headlessStartsTheChosenBots_data();
    void headlessStartsTheChosenBots();
    void headlessAddsAProjectAnswersAndEndsOnSigterm();
    void endedBySignalQuits();
    void secondStartHandsOverToTheFirst();
    void staleLockIsTakenOver();
    void lockInOneProcess();
    void unreadableLock_data();
    void unreadableLock();
    void supportFolderIsPrivate();
};

void TestProgram::commandLine_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("printed");

    QTest::newRow("--version") << "--version" << QByteArray("Pendrel Vost " PV_VERSION "\n");
    QTest::newRow("-v") << "-v" << QByteArray("Pendrel Vost " PV_VERSION "\n");
    QTest::newRow("--help") << "--help" << QByteArray("  -v, --version     Displays version information.");
    QTest::newRow("--help: --headless") << "--help" << QByteArray("  --headless        Runs the bots without a window");
    QTest::newRow("--help: --all") << "--help" << QByteArray("  --all             With --headless: every project's bot.");
    QTest::newRow("--help: project add")
        << "--help" << QByteArray("  project add --name NAME --path FOLDER --user USER_ID\n");
    QTest::newRow("--help: project list") << "--help" << QByteArray("  project list          Lists the projects");
    QTest::newRow("--help: project remove") << "--help" << QByteArray("  project remove NAME   Removes a project.");
}

void TestProgram::commandLine()
{
    QFETCH(QString, argument);
    QFETCH(QByteArray, printed);

    TestHome home;
    // No display at all: these need none.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PV_TEST_APP), {argument});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(output.contains(printed), output.constData());
    // Nothing was started: no lock taken, no log written.
    QVERIFY(!QFileInfo::exists(SingleInstance(SettingsManager::applicationSupportFolder()).lockPath()));
}

void TestProgram::commandLineMistakes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("unknown option") << QStringList{"--token", "123:abc"} << QByteArray("Unknown option 'token'.");
    QTest::newRow("unknown command") << QStringList{"start"} << QByteArray("Unknown command: start");
    QTest::newRow("--all alone") << QStringList{"--all"} << QByteArray("--all goes with --headless");
    QTest::newRow("project alone") << QStringList{"project"} << QByteArray("project needs add, list or remove");
    QTest::newRow("project add without --user")
        << QStringList{"project", "add", "--name", "A", "--path", "/tmp"} << QByteArray("project add needs --name, --path and --user");
    QTest::newRow("token as a word of project add")
        << QStringList{"project", "add", "--name", "A", "--path", "/tmp", "--user", "1", "123:abc"}
        << QByteArray("project add takes no more words: 123:abc");
    QTest::newRow("project remove without a name") << QStringList{"project", "remove"}
                                                   << QByteArray("project remove takes one project name");
    QTest::newRow("--name without project add") << QStringList{"project", "list", "--name", "A"}
                                                << QByteArray("--name, --path and --user go with project add");
    QTest::newRow("--headless with project") << QStringList{"--headless", "project", "list"}
                                             << QByteArray("--headless and --all do not go with project");
}

void TestProgram::commandLineMistakes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, error);

    TestHome home;
    const Finished finished = runToEnd(arguments);
    QCOMPARE(finished.exitCode, 1);
    QVERIFY2(finished.err.startsWith(error + "\nPendrel_Vost --help lists the options and commands.\n"),
             finished.err.constData());
    QVERIFY(!QFileInfo::exists(SingleInstance(SettingsManager::applicationSupportFolder()).lockPath()));
}

void TestProgram::headlessWithNothingToRun_data()
{
    QTest::addColumn<bool>("withProjects");
    QTest::addColumn<bool>("startAtLaunch");
    QTest::addColumn<QStringList>("leftRunning");
    QTest::addColumn<QByteArray>("error");

    const QByteArray noProject = "No project to run. Add one with: Pendrel_Vost project add";
    const QByteArray noBot = "No bot to start: \"Start bots at launch\" is off, or no bot was left running.";
    QTest::newRow("no project") << false << true << QStringList() << noProject;
    QTest::newRow("option off, a bot left running") << true << false << QStringList{"Alpha"} << noBot;
    QTest::newRow("option on, no bot left running") << true << true << QStringList() << noBot;
}

void TestProgram::headlessWithNothingToRun()
{
    QFETCH(bool, withProjects);
    QFETCH(bool, startAtLaunch);
    QFETCH(QStringList, leftRunning);
    QFETCH(QByteArray, error);

    TestHome home;
    FakeBotApiServer server;
    QList<ProjectConfig> projects;
    if (withProjects)
        projects << projectIn(home, QStringLiteral("Alpha"));
    writeSettings(home, AppSettings(projects, std::nullopt, false, true, true, {}, AppSettings::newInstallId(), startAtLaunch,
                                    leftRunning));
    const Finished finished = runToEnd({QStringLiteral("--headless")}, &server);
    // A status the service unit does not restart on, and the reason where its
    // manager collects the output.
    QCOMPARE(finished.exitCode, HeadlessRun::nothingToRun);
    QVERIFY2(finished.err.contains(error), finished.err.constData());
    QCOMPARE(server.callCount(QStringLiteral("getUpdates")), 0);
    // Nothing claims a tray that a run without a screen does not have.
    QVERIFY2(!finished.out.contains("Tray"), finished.out.constData());
}

void TestProgram::headlessStartsTheChosenBots_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("started");

    QTest::newRow("those left running, with the option on") << QStringList{"--headless"} << QByteArray("starting: Beta\n");
    QTest::newRow("--all: every project's") << QStringList{"--headless", "--all"} << QByteArray("starting: Alpha, Beta\n");
}

void TestProgram::headlessStartsTheChosenBots()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, started);

    TestHome home;
    home.installFakeClaude();
    FakeBotApiServer server;
    writeSettings(home, AppSettings({projectIn(home, QStringLiteral("Alpha")), projectIn(home, QStringLiteral("Beta"))},
                                    QStringLiteral("Alpha"), false, true, true, {}, AppSettings::newInstallId(), true,
                                    {QStringLiteral("Beta")}));
    QProcess program;
    program.setProcessEnvironment(withoutDisplay(&server));
    program.start(QStringLiteral(PV_TEST_APP), arguments);
    QByteArray err;
    QVERIFY2(waitForText(program, QProcess::StandardError, started, err, 15000), err.constData());
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates"), 1, 15000));

    // Another start without a window finds the bots taken and says so.
    const Finished second = runToEnd({QStringLiteral("--headless")}, &server);
    QCOMPARE(second.exitCode, HeadlessRun::alreadyRunning);
    QVERIFY2(second.err.contains("Pendrel Vost is already running for this user"), second.err.constData());
    // A desktop start learns that there is no window to show.
    auto desktop = startProgram();
    QVERIFY(QTest::qWaitFor([&] { return desktop->state() == QProcess::NotRunning; }, 15000));
    QCOMPARE(desktop->exitCode(), 0);
    QCOMPARE(desktop->readAllStandardOutput(),
             QByteArray("Pendrel Vost is already running without a window (--headless): stop it to use the window here.\n"));

    program.terminate();
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The bots' choice for the next launch is untouched by a run that chose nothing.
    SettingsManager reread;
    QCOMPARE(AsyncTest::valueOf(reread.load()).runningProjects(), QStringList{QStringLiteral("Beta")});
}

void TestProgram::headlessAddsAProjectAnswersAndEndsOnSigterm()
{
    TestHome home;
    home.installFakeClaude();
    FakeClaudeScript claude;
    claude.setInteractive(FakeClaudeScript::json::array({FakeClaudeScript::json::array({{{"result", "Hello from claude"}}})}));
    FakeBotApiServer server;
    const QString folder = home.filePath(QStringLiteral("projects/Alpha"));
    QDir().mkpath(folder);

    // The token comes on the standard input, never among the arguments.
    const Finished added = runToEnd({QStringLiteral("project"), QStringLiteral("add"), QStringLiteral("--name"),
                                     QStringLiteral("Alpha"), QStringLiteral("--path"), folder, QStringLiteral("--user"),
                                     QStringLiteral("1609506098")},
                                    &server, FakeBotApiServer::defaultToken.toUtf8() + "\n");
    QVERIFY2(added.exitCode == 0, added.err.constData());
    QCOMPARE(added.out, QByteArray("Added project \"Alpha\" with bot @el_mon_test_bot\n"));
    QCOMPARE(server.callCount(QStringLiteral("getMe")), 1);

    QProcess program;
    program.setProcessEnvironment(withoutDisplay(&server));
    program.start(QStringLiteral(PV_TEST_APP), {QStringLiteral("--headless"), QStringLiteral("--all")});
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates"), 1, 15000));

    // While it runs, the projects can be read but not changed.
    const Finished listed = runToEnd({QStringLiteral("project"), QStringLiteral("list")});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.out.contains("Alpha  1609506098"), listed.out.constData());
    QVERIFY(!listed.out.contains(FakeBotApiServer::defaultToken.toUtf8()));
    const Finished removed = runToEnd({QStringLiteral("project"), QStringLiteral("remove"), QStringLiteral("Alpha")});
    QCOMPARE(removed.exitCode, 1);
    QVERIFY2(removed.err.startsWith("Pendrel Vost is running: quit it first"), removed.err.constData());

    // A message is answered by claude.
    server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("hello")));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const FakeBotApiServer::Call &call : server.calls(QStringLiteral("sendMessage")))
                if (call.str("text") == QLatin1String("Hello from claude"))
                    return true;
            return false;
        }(),
        15000);
    const QList<qint64> children = ChildProcesses::of(program.processId());
    QVERIFY(!children.isEmpty()); // the chat's claude, waiting for the next message

    // SIGTERM: every bot stops, claude with it, and the process ends with 0.
    program.terminate();
    const bool ended = QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 20000);
    (void)QTest::qWaitFor([&] { return ChildProcesses::survivors(children).isEmpty(); }, 5000);
    const QStringList left = ChildProcesses::survivors(children);
    ChildProcesses::killAll(children);
    QVERIFY(ended);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("still running: ") + left.join(QStringLiteral(", "))));
    // The log was on the standard error as well as in its file.
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(err.contains("INFO  App          Pendrel Vost started"), err.constData());
    QFile log(home.filePath(QStringLiteral(".pendrel-vost/logs/pendrel-vost.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("Running without a window; starting: Alpha"));
}

void TestProgram::endedBySignalQuits()
{
    TestHome home;
    auto program = startProgram();
    QByteArray output;
    QVERIFY2(waitForOutput(*program, "[Init] Tray initialized", output), output.constData());
    program->terminate();
    QVERIFY(program->waitForFinished(10000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    output += program->readAllStandardOutput();
    QVERIFY2(output.contains("[Init] Asked to end (signal 15): quitting"), output.constData());
}

void TestProgram::secondStartHandsOverToTheFirst()
{
    TestHome home;
    auto first = startProgram();
    QByteArray firstOutput;
    QVERIFY2(waitForOutput(*first, "[Init] Tray initialized", firstOutput), firstOutput.constData());

    auto second = startProgram();
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(second->readAllStandardOutput(), QByteArray("Pendrel Vost is already running: its window was shown.\n"));
    // The first one showed its window and runs on.
    QVERIFY2(waitForOutput(*first, "[Init] Another start asked for the window", firstOutput), firstOutput.constData());
    QCOMPARE(first->state(), QProcess::Running);
    end(*first);
}

void TestProgram::staleLockIsTakenOver()
{
    TestHome home;
    // A crash leaves the lock and the socket behind.
    auto crashed = startProgram();
    QByteArray output;
    QVERIFY2(waitForOutput(*crashed, "[Init] Tray initialized", output), output.constData());
    ::kill(pid_t(crashed->processId()), SIGKILL);
    QVERIFY(crashed->waitForFinished(5000));
    SingleInstance paths(SettingsManager::applicationSupportFolder());
    QVERIFY(QFileInfo::exists(paths.lockPath()));

    auto next = startProgram();
    output.clear();
    QVERIFY2(waitForOutput(*next, "[Init] Tray initialized", output), output.constData());
    QVERIFY(!output.contains("already running"));
    end(*next);
}

void TestProgram::lockInOneProcess()
{
    TestHome home;
    const QString folder = home.filePath(QStringLiteral("support"));
    SingleInstance first(folder);
    QVERIFY(first.acquire());
    SingleInstance second(folder);
    QVERIFY(!second.acquire());
    // Nobody listens while this thread waits, so the question goes unanswered.
    QCOMPARE(second.askRunningInstanceToShow(200), SingleInstance::ShowAnswer::none);
}

void TestProgram::unreadableLock_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("holderRuns"); // an instance listens on the socket

    QTest::newRow("empty, nobody answers") << QByteArray() << false;
    QTest::newRow("garbage, nobody answers") << QByteArray("\x00\xff\x1b[2J\x7f", 7) << false;
    QTest::newRow("no process number, nobody answers") << QByteArray("Pendrel Vost\nhost\n") << false;
    QTest::newRow("empty, but the instance answers") << QByteArray() << true;
}

void TestProgram::unreadableLock()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, holderRuns);

    TestHome home;
    const QString folder = home.filePath(QStringLiteral("support"));
    std::unique_ptr<SingleInstance> holder;
    if (holderRuns) {
        holder = std::make_unique<SingleInstance>(folder);
        QVERIFY(holder->acquire());
    }
    // What a crash between making the lock and writing it leaves.
    const QString lock = home.writeFile(QStringLiteral("support/instance.lock"), content);

    SingleInstance next(folder);
    QCOMPARE(next.acquire(), !holderRuns);
    if (holderRuns)
        return;
    // The lock is ours now, and this instance answers later starts.
    QFile file(lock);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readLine().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
    QVERIFY(!SingleInstance(folder).acquire());
}

void TestProgram::supportFolderIsPrivate()
{
    TestHome home;
    // It will hold the settings: each folder made for it is closed to others.
    const QString folder = home.filePath(QStringLiteral("data/Pendrel Vost"));
    SingleInstance instance(folder);
    QVERIFY(instance.acquire());
    QCOMPARE(TestHome::modeOf(folder), 0700);
    QCOMPARE(TestHome::modeOf(home.filePath(QStringLiteral("data"))), 0700);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
