#include "app/SingleInstance.h"
#include "settings/SettingsManager.h"
#include "support/TestHome.h"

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

bool waitForOutput(QProcess &process, const QByteArray &text, QByteArray &seen, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [&] {
            seen += process.readAllStandardOutput();
            return seen.contains(text);
        },
        timeoutMs);
}

void end(QProcess &process)
{
    process.kill();
    process.waitForFinished(5000);
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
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
    QTest::newRow("--help") << "--help" << QByteArray("  -v, --version  Displays version information.");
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
    QVERIFY(!second.askRunningInstanceToShow(200));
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
