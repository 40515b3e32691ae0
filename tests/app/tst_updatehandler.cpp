#include "app/TrayvaneAppState.h"
#include "support/ControllerFixture.h"
#include "support/LocalHttpServer.h"
#include "telegram/BotManager.h"
#include "telegram/TelegramBotService.h"

#include <QtTest>

using App = ControllerFixture;

namespace {

const QByteArray endpointPath = QByteArrayLiteral("/v1/app/version");

QByteArray answer(const QString &version, const QString &minVersion, const QString &notes = QString())
{
    QString body = QStringLiteral("{\"version\": \"%1\", \"minVersion\": \"%2\", \"downloadUrl\": \"https://example.com/v%1\"")
                       .arg(version, minVersion);
    if (!notes.isEmpty())
        body += QStringLiteral(", \"releaseNotes\": \"%1\"").arg(notes);
    return (body + QLatin1Char('}')).toUtf8();
}

// The controller with its update service pointed at a local fake server; the
// application's own version is 1.2.3.
struct UpdatingApp : App
{
    LocalHttpServer versionServer;

    UpdatingApp()
    {
        update.apiServer = versionServer.url().toString();
        update.downloadPage = QStringLiteral("https://example.com/download");
        answerWith(200, answer("1.2.3", "1.0.0"));
    }

    void answerWith(int status, const QByteArray &body, int delayMs = 0)
    {
        versionServer.setAnswer(endpointPath, {.status = status, .body = body, .delayMs = delayMs});
    }

    std::optional<UpdateCheckResult> check()
    {
        auto outcome = AsyncTest::settle(state->updateGate().service().checkForUpdates());
        return outcome.succeeded() ? std::optional<UpdateCheckResult>(*outcome.value) : std::nullopt;
    }
};

} // namespace

class TestUpdateHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checksFromStartUp();
    void availableShowsOnlyInTheState();
    void requiredBlocksEveryBot();
    void requiredBlocksEveryBotWithoutAScreen();
    void launchStartWaitsForTheCheck_data();
    void launchStartWaitsForTheCheck();
    void rebuiltManagersKeepTheGate_data();
    void rebuiltManagersKeepTheGate();
    void requiredShowsInTheTrayAndTheWindow();
    void dialogButtons();
    void downloadWithoutAddress();

private:
    QTemporaryDir _processHome;
};

void TestUpdateHandler::initTestCase()
{
    QVERIFY(initProcessLog(_processHome));
}

void TestUpdateHandler::checksFromStartUp()
{
    UpdatingApp app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    // The package's version replaced the service's first one; a check ran at start.
    QCOMPARE(app.state->updateGate().currentVersion(), QStringLiteral("1.2.3"));
    QTRY_VERIFY(app.state->updateGate().result());
    QCOMPARE(app.state->updateGate().result()->status, UpdateStatus::upToDate);
    QCOMPARE(app.versionServer.paths(), QList<QByteArray>{endpointPath});
    QVERIFY(app.state->updateGate().service().periodicChecksRunning());

    app.state->dispose();
    QVERIFY(!app.state->updateGate().service().periodicChecksRunning());
}

void TestUpdateHandler::availableShowsOnlyInTheState()
{
    UpdatingApp app;
    app.writeSettings({"Alpha"});
    app.answerWith(200, answer("1.3.0", "1.0.0"));
    QVERIFY(app.start());
    QTRY_VERIFY(app.state->updateGate().result());
    QCOMPARE(app.state->updateGate().result()->status, UpdateStatus::updateAvailable);
    QCOMPARE(app.state->updateGate().result()->versionInfo->version, QStringLiteral("1.3.0"));
    QVERIFY(app.platform.dialogs.updateRequired.isEmpty());
    QVERIFY(!app.manager("Alpha")->updateRequired);

    // A failed check replaces it: the banner goes.
    int changes = 0;
    connect(app.state.get(), &TrayvaneAppState::changed, this, [&] { ++changes; });
    app.answerWith(503, QByteArray());
    QVERIFY(app.check());
    QCOMPARE(app.state->updateGate().result()->status, UpdateStatus::checkFailed);
    QVERIFY(!app.state->updateGate().result()->versionInfo);
    QVERIFY(changes > 0);
}

void TestUpdateHandler::requiredBlocksEveryBot()
{
    UpdatingApp app;
    app.writeSettings({"Alpha", "Beta"});
    QVERIFY(app.start());
    QVERIFY(app.startBot("Alpha"));

    app.answerWith(200, answer("2.0.0", "2.0.0", "Faster bots"));
    QVERIFY(app.check());
    QCOMPARE(app.state->updateGate().result()->status, UpdateStatus::updateRequired);
    QVERIFY(app.manager("Alpha")->updateRequired);
    QVERIFY(app.manager("Beta")->updateRequired);
    QVERIFY(app.manager("Alpha")->service()->isUpdateRequired());
    QCOMPARE(app.logOf("Alpha").first(), QStringLiteral("Update required - blocking all messages"));
    QCOMPARE(app.platform.dialogs.updateRequired.size(), 1);
    QCOMPARE(app.platform.dialogs.updateRequired.first().releaseNotes, std::optional<QString>("Faster bots"));

    // The running bot answers every message with the update notice.
    const int sent = app.server.callCount(QStringLiteral("sendMessage"));
    app.server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("hello")));
    QVERIFY(app.server.waitForCall(QStringLiteral("sendMessage"), sent + 1));
    const QString notice = app.server.lastCall(QStringLiteral("sendMessage")).str("text");
    QVERIFY(notice.contains(QStringLiteral("Update Required")));
    // This build has no download page of its own: the answer's address is named.
    QVERIFY2(notice.endsWith(QStringLiteral("👉 https://example.com/v2.0.0")), qPrintable(notice));

    // A bot started later is blocked as soon as it runs.
    QVERIFY(app.startBot("Beta"));
    QVERIFY(app.manager("Beta")->service()->isUpdateRequired());

    // No later answer lifts the block; each required answer opens one more dialog.
    app.answerWith(200, answer("1.2.3", "1.0.0"));
    QVERIFY(app.check());
    QCOMPARE(app.state->updateGate().result()->status, UpdateStatus::upToDate);
    QVERIFY(app.manager("Alpha")->service()->isUpdateRequired());
    QVERIFY(app.manager("Beta")->updateRequired);
    app.answerWith(200, answer("2.0.0", "2.0.0"));
    QVERIFY(app.check());
    QCOMPARE(app.platform.dialogs.updateRequired.size(), 2);
    QVERIFY(!app.platform.dialogs.updateRequired.last().releaseNotes);
    QVERIFY(run(app.state->bots().stopAll()));
}

void TestUpdateHandler::requiredBlocksEveryBotWithoutAScreen()
{
    // No tray, no window, no dialogs: start-up, the bots and the gate need none.
    UpdatingApp app;
    app.writeSettings({"Alpha"});
    app.answerWith(200, answer("2.0.0", "2.0.0"));
    TrayvaneAppState::Dependencies deps = app.dependencies();
    deps.platform = PlatformServices{};
    app.state = std::make_unique<TrayvaneAppState>(std::move(deps));
    app.state->initState();
    QTRY_VERIFY(!app.state->isLoading());
    QVERIFY(app.logOf("Alpha").contains(QStringLiteral("Project loaded: Alpha")));

    QTRY_VERIFY(app.state->bots().isUpdateRequired());
    QCOMPARE(app.state->updateGate().trayLine(), std::optional<QString>("Update required: version 2.0.0"));
    QVERIFY(app.startBot("Alpha"));
    QVERIFY(app.manager("Alpha")->service()->isUpdateRequired());
    const int sent = app.server.callCount(QStringLiteral("sendMessage"));
    app.server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("hello")));
    QVERIFY(app.server.waitForCall(QStringLiteral("sendMessage"), sent + 1));
    QVERIFY(app.server.lastCall(QStringLiteral("sendMessage")).str("text").endsWith(QStringLiteral("👉 https://example.com/v2.0.0")));
    QVERIFY(run(app.state->quit()));
    QCOMPARE(app.exitStatuses, QList<int>{0});
}

void TestUpdateHandler::launchStartWaitsForTheCheck_data()
{
    QTest::addColumn<QByteArray>("versionAnswer");
    QTest::addColumn<bool>("required");

    QTest::newRow("up to date: the bots answer") << answer("1.2.3", "1.0.0") << false;
    QTest::newRow("required: the bots start blocked") << answer("2.0.0", "2.0.0") << true;
}

void TestUpdateHandler::launchStartWaitsForTheCheck()
{
    QFETCH(QByteArray, versionAnswer);
    QFETCH(bool, required);

    UpdatingApp app;
    app.writeSettings({"Alpha"}, true, {"Alpha"});
    app.answerWith(200, versionAnswer, 400);
    // Whether the check had answered when the bot first asked Telegram about its token.
    std::optional<bool> answeredBeforeTokenCheck;
    connect(&app.server, &FakeBotApiServer::callReceived, this, [&](const QString &method) {
        if (method == QLatin1String("getMe") && !answeredBeforeTokenCheck)
            answeredBeforeTokenCheck = app.state->updateGate().result().has_value();
    });
    QVERIFY(app.start());
    QVERIFY(AsyncTest::succeeds(CompletionSignal::waitFor(app.state->launchStartsDone(), std::chrono::seconds(10))));
    QCOMPARE(answeredBeforeTokenCheck, std::optional<bool>(true));
    QVERIFY(app.manager("Alpha")->isRunning());
    QCOMPARE(app.manager("Alpha")->service()->isUpdateRequired(), required);

    QVERIFY(app.pollReached(0));
    const int sent = app.server.callCount(QStringLiteral("sendMessage"));
    app.server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("hello")));
    QVERIFY(app.server.waitForCall(QStringLiteral("sendMessage"), sent + 1));
    QCOMPARE(app.server.lastCall(QStringLiteral("sendMessage")).str("text").contains(QStringLiteral("Update Required")),
             required);
    QVERIFY(run(app.state->quit()));
}

void TestUpdateHandler::rebuiltManagersKeepTheGate_data()
{
    QTest::addColumn<QString>("rebuild");
    QTest::addColumn<QString>("project");
    QTest::newRow("new project saved") << QStringLiteral("save new") << QStringLiteral("Gamma");
    QTest::newRow("project saved") << QStringLiteral("save") << QStringLiteral("Alpha");
    QTest::newRow("project renamed") << QStringLiteral("rename") << QStringLiteral("Renamed");
    QTest::newRow("skip permissions switched") << QStringLiteral("skip") << QStringLiteral("Alpha");
}

void TestUpdateHandler::rebuiltManagersKeepTheGate()
{
    QFETCH(QString, rebuild);
    QFETCH(QString, project);
    UpdatingApp app;
    app.writeSettings({"Alpha"});
    app.answerWith(200, answer("2.0.0", "2.0.0"));
    QVERIFY(app.start());
    QTRY_COMPARE(app.platform.dialogs.updateRequired.size(), 1);
    const QPointer<BotManager> before = app.manager("Alpha");

    if (rebuild == QLatin1String("save new")) {
        QVERIFY(run(app.state->saveProject(app.project(project))));
    } else if (rebuild == QLatin1String("save")) {
        QVERIFY(run(app.state->saveProject(app.project("Alpha"), QStringLiteral("Alpha"))));
    } else if (rebuild == QLatin1String("rename")) {
        QVERIFY(run(app.state->saveProject(app.project(project), QStringLiteral("Alpha"))));
    } else {
        QVERIFY(run(app.state->handleSkipPermissionsChanged(false)));
    }
    QVERIFY(app.manager(project));
    QVERIFY(app.manager(project) != before.data());
    QVERIFY(app.manager(project)->updateRequired);

    // Its bot answers with the update notice and runs nothing.
    QVERIFY(app.startBot(project));
    QVERIFY(app.manager(project)->service()->isUpdateRequired());
    const int sent = app.server.callCount(QStringLiteral("sendMessage"));
    app.server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("hello")));
    QVERIFY(app.server.waitForCall(QStringLiteral("sendMessage"), sent + 1));
    QVERIFY(app.server.lastCall(QStringLiteral("sendMessage")).str("text").contains(QStringLiteral("Update Required")));
    QVERIFY(run(app.state->bots().stopAll()));
}

void TestUpdateHandler::requiredShowsInTheTrayAndTheWindow()
{
    UpdatingApp app;
    app.writeSettings({"Alpha"});
    app.answerWith(200, answer("2.0.0", "2.0.0"));
    QVERIFY(app.start());
    // After a restart the window is hidden: the check brings it up with the dialog.
    QTRY_COMPARE(app.platform.dialogs.updateRequired.size(), 1);
    QTRY_VERIFY(app.platform.window.visible);
    QVERIFY(app.state->window().isVisible());
    QTRY_VERIFY(!app.platform.tray.menu.isEmpty() && app.platform.tray.menu.first().label.startsWith("Update"));
    const TrayMenuItem &first = app.platform.tray.menu.first();
    QCOMPARE(first.label, QStringLiteral("Update required: version 2.0.0"));
    QVERIFY(!first.enabled);
    QCOMPARE(app.platform.tray.menu.at(1).label, QStringLiteral("All bots stopped"));
    QCOMPARE(app.platform.tray.toolTip, QStringLiteral("Pendrel Vost\nUpdate required: version 2.0.0"));

    // Like the block, it stays when a later answer no longer requires it.
    app.answerWith(200, answer("1.2.3", "1.0.0"));
    QVERIFY(app.check());
    app.state->tray().refreshMenu();
    QCOMPARE(app.platform.tray.menu.first().label, QStringLiteral("Update required: version 2.0.0"));
}

void TestUpdateHandler::dialogButtons()
{
    UpdatingApp app;
    app.writeSettings({"Alpha"});
    app.answerWith(200, answer("2.0.0", "2.0.0"));
    QVERIFY(app.start());
    QTRY_COMPARE(app.platform.dialogs.updateRequired.size(), 1);
    QVERIFY(app.startBot("Alpha"));
    const UpdateRequiredPrompt prompt = app.platform.dialogs.updateRequired.first();

    prompt.onDownload();
    QTRY_COMPARE(app.platform.urlOpener.opened, QList<QUrl>{QUrl("https://example.com/v2.0.0")});
    // After a failed check, the default page.
    app.answerWith(503, QByteArray());
    QVERIFY(app.check());
    prompt.onDownload();
    QTRY_COMPARE(app.platform.urlOpener.opened.size(), 2);
    QCOMPARE(app.platform.urlOpener.opened.last(), QUrl("https://example.com/download"));

    prompt.onQuit();
    QTRY_COMPARE(app.exitStatuses, QList<int>{0});
    QVERIFY(!app.manager("Alpha")->isRunning());
    QVERIFY(app.platform.tray.removed);
}

void TestUpdateHandler::downloadWithoutAddress()
{
    App app; // no server and no download page in this build
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    QTRY_VERIFY(app.state->updateGate().result());
    QCOMPARE(app.state->updateGate().result()->status, UpdateStatus::checkFailed);
    app.state->updateGate().openDownloadPage();
    QVERIFY(app.platform.urlOpener.opened.isEmpty());
    QCOMPARE(app.logOf("Alpha").first(), QStringLiteral("Download page not configured"));
}

QTEST_GUILESS_MAIN(TestUpdateHandler)
#include "tst_updatehandler.moc"
