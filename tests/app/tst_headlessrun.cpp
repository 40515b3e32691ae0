#include "app/HeadlessRun.h"
#include "async/Async.h"
#include "support/ControllerFixture.h"
#include "support/FakeClaudeScript.h"
#include "support/LocalHttpServer.h"
#include "telegram/TelegramBotService.h"

#include <QtTest>

namespace {

// A run without a window over the controller fixture's home, settings and
// fake servers, with the maker's version server answering as told.
struct Headless : ControllerFixture
{
    LocalHttpServer versionServer;
    FakeAppVersion version;
    std::unique_ptr<HeadlessRun> run;

    Headless()
    {
        update.apiServer = versionServer.url().toString();
        answerVersion("1.2.3");
    }

    void answerVersion(const QString &minVersion)
    {
        versionServer.setAnswer(QByteArrayLiteral("/v1/app/version"),
                                {.status = 200,
                                 .body = QStringLiteral("{\"version\": \"%1\", \"minVersion\": \"%1\", \"downloadUrl\": "
                                                        "\"https://example.com/v%1\"}")
                                             .arg(minVersion)
                                             .toUtf8()});
    }

    // Starts the run with every project's bot and waits for the launch's starts.
    bool startAll()
    {
        TrayvaneAppState::Dependencies deps = dependencies();
        HeadlessRun::Options options;
        options.allProjects = true;
        options.appVersion = &version;
        options.bots = deps.botEnvironment;
        options.update = deps.update;
        options.settingsManager = std::move(deps.settingsManager);
        options.log = &log;
        options.exit = deps.exit;
        run = std::make_unique<HeadlessRun>(std::move(options));
        Async::startDetached(run->run(), QStringLiteral("Running without a window"));
        return QTest::qWaitFor([this] { return run->state().launchStartsDone().isCompleted(); }, 10000);
    }

    BotManager *manager(const QString &name) const { return run->state().bots().manager(name); }
};

} // namespace

class TestHeadlessRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requiredUpdateBlocksItsBots();
    void failedStartIsTriedAgainWithoutEnding_data();
    void failedStartIsTriedAgainWithoutEnding();

private:
    QTemporaryDir _processHome;
};

void TestHeadlessRun::initTestCase()
{
    QVERIFY(initProcessLog(_processHome));
}

void TestHeadlessRun::requiredUpdateBlocksItsBots()
{
    Headless app;
    FakeClaudeScript claude;
    app.answerVersion(QStringLiteral("2.0.0"));
    app.writeSettings({"Alpha"});
    QVERIFY(app.startAll());
    // The bot starts after the check has had its say, blocked.
    QVERIFY(app.manager("Alpha")->isRunning());
    QVERIFY(app.manager("Alpha")->service()->isUpdateRequired());

    app.server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("hello")));
    QVERIFY(app.server.waitForCall(QStringLiteral("sendMessage")));
    QVERIFY(app.server.lastCall(QStringLiteral("sendMessage")).str("text").contains(QStringLiteral("Update Required")));
    QCOMPARE(claude.callCount(), 0);
    QVERIFY(app.exitStatuses.isEmpty());

    QVERIFY(run(app.run->quit()));
    QCOMPARE(app.exitStatuses, QList<int>{0});
    QVERIFY(!app.manager("Alpha")->isRunning());
    // What the window would have shown is in the log.
    QFile file(app.log.logPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray logged = file.readAll();
    QVERIFY2(logged.contains("INFO  Alpha        Update required - blocking all messages\n"), logged.constData());
    QVERIFY(logged.contains("INFO  Alpha        Bot running\n"));
}

void TestHeadlessRun::failedStartIsTriedAgainWithoutEnding_data()
{
    QTest::addColumn<bool>("unreachable"); // else the token is refused

    QTest::newRow("token refused") << false;
    QTest::newRow("Telegram unreachable") << true;
}

void TestHeadlessRun::failedStartIsTriedAgainWithoutEnding()
{
    QFETCH(bool, unreachable);

    // A server whose network (or Telegram) is not there yet at boot must wait
    // for it, not end: the service manager would only start it again.
    Headless app;
    app.writeSettings({"Alpha"});
    if (unreachable)
        app.server.injectFault(QStringLiteral("getMe"), FakeBotApiServer::Fault::dropConnection(), -1);
    else
        app.server.setToken(QStringLiteral("987654321:AAHanother-Token_for_tests00000000"));
    QVERIFY(app.startAll());
    // Without Telegram the bot runs and polls until it answers; a refused
    // token is asked about again on the health check's schedule.
    QCOMPARE(app.manager("Alpha")->isRunning(), unreachable);
    QCOMPARE(app.run->state().bots().isRetrying(QStringLiteral("Alpha")), !unreachable);
    QTest::qWait(100);
    QVERIFY(app.exitStatuses.isEmpty());
    QVERIFY(run(app.run->quit()));
}

QTEST_GUILESS_MAIN(TestHeadlessRun)
#include "tst_headlessrun.moc"
