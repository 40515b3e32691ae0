#include "app/TrayvaneApp.h"
#include "app/TrayvaneAppState.h"
#include "claude/ClaudeLocator.h"
#include "logging/LogService.h"
#include "settings/AutostartEntry.h"
#include "settings/SettingsManager.h"
#include "support/ControllerFixture.h"
#include "support/FakeClaudeScript.h"
#include "telegram/BotManager.h"
#include "telegram/TelegramBotService.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using App = ControllerFixture;

class TestController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstLaunchShowsOnboarding();
    void launchWithProjects_data();
    void launchWithProjects();
    void claudeStateFollowsEverySearch();
    void claudeIsLookedForOnceTheTrayIsUp();
    void startUpStopsAtAFailedStep();
    void startUpRunsFromTheRootObject();
    void activityLogKeepsNewestHundred();
    void addLogWithoutProjectsIsDropped();
    void renameDisposesOldManagerAndLog();
    void renameOfRunningBotLeavesNoGhostLog();
    void duplicateNameReplacesManager();
    void deleteProject_data();
    void deleteProject();
    void skipPermissionsRebuildsOnlyStoppedBots();
    void formattedAnswersSwitchReachesRunningBots();
    void completeOnboardingStartsTheBot();
    void completeOnboardingWithBrokenSetupStillSaysStarted();
    void skipOnboarding();
    void autoStartWritesTheLoginItem();
    void quitStopsBotsOneAfterTheOther();
    void launchStartsTheBotsLeftRunning_data();
    void launchStartsTheBotsLeftRunning();
    void theBotsLeftRunningFollowTheUser();
    void failedLaunchStartIsTriedAgain_data();
    void failedLaunchStartIsTriedAgain();
    void quitEndsTheSearchForClaude();
    void showWindowAlwaysMovesItBack();
    void blur_data();
    void blur();
    void disposeStopsBotsAndListening();

private:
    QTemporaryDir _processHome;
};

void TestController::initTestCase()
{
    QVERIFY(initProcessLog(_processHome));
}

void TestController::firstLaunchShowsOnboarding()
{
    App app(false); // no claude either: its notice has no project log to go to
    QVERIFY(app.start());

    QVERIFY(!app.state->isLoading());
    QVERIFY(app.state->showOnboarding());
    QVERIFY(!app.state->claudeInstalled());
    QVERIFY(app.state->bots().managers().isEmpty());
    QVERIFY(app.state->bots().logs().isEmpty());
    QVERIFY(app.events.isEmpty());
    QCOMPARE(app.platform.window.calls,
             (QStringList{"setSize 400x700", "setPosition 100,30", "show", "focus"}));
    QVERIFY(app.state->window().isVisible());
    // The log was opened first; the settings were not written.
    QVERIFY(app.log.isInitialized());
    QVERIFY(!QFileInfo::exists(app.settingsFolder + QStringLiteral("/settings.prod.json")));
}

void TestController::launchWithProjects_data()
{
    QTest::addColumn<bool>("withClaude");
    QTest::addColumn<QStringList>("firstLog");

    // The tray's set-up line goes to the first project's log too.
    QTest::newRow("claude found: one line per project")
        << true << QStringList{"Project loaded: Alpha", "Tray icon set"};
    // claude is looked for once the tray is up (here without a login shell,
    // so at once).
    QTest::newRow("claude missing: the notice goes to the first project")
        << false << QStringList{"Project loaded: Alpha", "Claude CLI not found", "Tray icon set"};
}

void TestController::launchWithProjects()
{
    QFETCH(bool, withClaude);
    QFETCH(QStringList, firstLog);

    App app(withClaude);
    app.writeSettings({"Alpha", "Beta"});
    QVERIFY(app.start());

    QVERIFY(!app.state->isLoading());
    QVERIFY(!app.state->showOnboarding());
    QCOMPARE(app.state->claudeInstalled(), withClaude);
    QCOMPARE(app.state->bots().managers().names(), (QList<QString>{"Alpha", "Beta"}));
    for (BotManager *manager : app.state->bots().managers().managers()) {
        QVERIFY(manager);
        QVERIFY(!manager->isRunning());
        QCOMPARE(manager->skipPermissions, true);
    }
    QCOMPARE(app.manager("Beta")->projectPath, app.project("Beta").path);
    QCOMPARE(app.manager("Beta")->botToken, app.project("Beta").telegramBotToken);
    QCOMPARE(app.manager("Beta")->userIdText, QStringLiteral("1609506098"));
    QCOMPARE(app.logOf("Alpha"), firstLog);
    QCOMPARE(app.logOf("Beta"), QStringList{"Project loaded: Beta"});
    QVERIFY(app.platform.window.calls.isEmpty());
    QVERIFY(!app.state->window().isVisible());
}

void TestController::claudeStateFollowsEverySearch()
{
    App app(false);
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    QVERIFY(!app.state->claudeInstalled());
    int changes = 0;
    connect(app.state.get(), &TrayvaneAppState::changed, this, [&] { ++changes; });

    // Installed meanwhile and found by another check (the wizard's runs on the
    // same search): the window stops warning.
    const QString installed = app.home.installFakeClaude();
    const std::shared_ptr<ClaudeLocator> locator = app.state->bots().environment().claude;
    QVERIFY(run(locator->checkAgain()));
    QVERIFY(app.state->claudeInstalled());
    QVERIFY(changes > 0);

    // Gone again: the next bot start looks, and the warning is back.
    QVERIFY(QFile::remove(installed));
    QVERIFY(run(app.manager("Alpha")->start()));
    QVERIFY(!app.manager("Alpha")->isRunning());
    QVERIFY(!app.state->claudeInstalled());
}

void TestController::claudeIsLookedForOnceTheTrayIsUp()
{
    App app;
    app.writeSettings({"Alpha"});
    // What the tray had been given when the search began (the login shells
    // it asks can take seconds).
    std::optional<QStringList> trayAtSearch;
    FakeTray &tray = app.platform.tray;
    app.create();
    TrayvaneAppState::Dependencies deps = app.dependencies();
    deps.botEnvironment.claude = std::make_shared<ClaudeLocator>([&](const QString &home) {
        if (!trayAtSearch)
            trayAtSearch = tray.calls;
        return TestHome::searchPlaces(home);
    });
    app.state = std::make_unique<TrayvaneAppState>(std::move(deps));
    app.state->initState();
    QTRY_VERIFY(!app.state->isLoading());
    QTRY_VERIFY(trayAtSearch.has_value());
    QVERIFY2(trayAtSearch->contains(QStringLiteral("setMenu")), qPrintable(trayAtSearch->join(", ")));
    QVERIFY(app.state->claudeInstalled());
}

void TestController::startUpStopsAtAFailedStep()
{
    App app;
    app.writeSettings({"Alpha"});
    // The log folder cannot be made: start-up ends at its first step.
    app.home.writeFile(QStringLiteral(".pendrel-vost"), "in the way");
    app.create();
    QVERIFY(!run(app.state->initApp()));
    QVERIFY(app.state->isLoading());
    QVERIFY(app.state->bots().managers().isEmpty());
    QVERIFY(app.state->settingsManager().settings().projects().isEmpty());
    QVERIFY(app.platform.window.calls.isEmpty());
}

void TestController::startUpRunsFromTheRootObject()
{
    App app;
    app.writeSettings({"Alpha"});
    {
        TrayvaneApp root(app.dependencies());
        TrayvaneAppState *state = root.createState();
        QVERIFY(state);
        QCOMPARE(root.createState(), state); // one state object
        QTRY_VERIFY(!state->isLoading());
        QCOMPARE(messages(state->bots().logs().value("Alpha")), (QStringList{"Project loaded: Alpha", "Tray icon set"}));

        // The root listens to the window from the start.
        QVERIFY(state->window().isVisible() == false);
        app.platform.tray.press(Qt::RightButton);
        QCOMPARE(app.platform.tray.popUps, 1);
    }
    // Torn down with the root: no longer listening.
    app.platform.tray.press(Qt::LeftButton);
    QCOMPARE(app.platform.tray.popUps, 1);
}

void TestController::activityLogKeepsNewestHundred()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    for (int i = 1; i <= 100; ++i)
        app.state->bots().addLog(QStringLiteral("Alpha"), QStringLiteral("line %1").arg(i));
    // 100 lines now; the oldest is "line 1" (the start-up line went out).
    QCOMPARE(app.state->bots().logs().value("Alpha").size(), 100);
    QCOMPARE(app.logOf("Alpha").last(), QStringLiteral("line 1"));

    app.state->bots().addLog(QStringLiteral("Alpha"), QStringLiteral("line 101"));
    const QStringList log = app.logOf("Alpha");
    QCOMPARE(log.size(), 100);
    QCOMPARE(log.first(), QStringLiteral("line 101"));
    QCOMPARE(log.last(), QStringLiteral("line 2"));
    QVERIFY(!log.join('\n').contains("BAD: "));

    // A name without a log gets one.
    app.state->bots().addLog(QStringLiteral("Elsewhere"), QStringLiteral("hello"));
    QCOMPARE(app.logOf("Elsewhere"), QStringList{"hello"});
}

void TestController::addLogWithoutProjectsIsDropped()
{
    App app;
    QVERIFY(app.start());
    app.state->addLog(QStringLiteral("nobody hears this"));
    QVERIFY(app.state->bots().logs().isEmpty());
    QVERIFY(app.events.isEmpty());
}

void TestController::renameDisposesOldManagerAndLog()
{
    App app;
    app.writeSettings({"Alpha", "Beta"});
    QVERIFY(app.start());
    QPointer<BotManager> oldManager = app.manager("Alpha");

    ProjectConfig renamed = app.project("Gamma");
    QVERIFY(run(app.state->saveProject(renamed, QStringLiteral("Alpha"))));

    QVERIFY(!app.state->bots().managers().contains("Alpha"));
    QVERIFY(!app.state->bots().logs().contains("Alpha"));
    QCOMPARE(app.logOf("Gamma"), QStringList{"Updated project: Gamma"});
    QVERIFY(app.manager("Gamma"));
    QVERIFY(!app.manager("Gamma")->isRunning());
    QCOMPARE(app.manager("Gamma")->projectPath, renamed.path);
    QCOMPARE(app.state->bots().managers().names(), (QList<QString>{"Beta", "Gamma"}));
    QCOMPARE(app.savedProjectNames(), (QStringList{"Gamma", "Beta"}));
    QTRY_VERIFY(!oldManager); // disposed and freed
    QVERIFY(!app.state->editingProject());

    // Editing without a rename keeps the log and replaces the manager in its place.
    QPointer<BotManager> betaBefore = app.manager("Beta");
    QVERIFY(run(app.state->saveProject(app.project("Beta"), QStringLiteral("Beta"))));
    QCOMPARE(app.logOf("Beta"), (QStringList{"Updated project: Beta", "Project loaded: Beta"}));
    QVERIFY(app.manager("Beta") != betaBefore);
    QCOMPARE(app.state->bots().managers().names(), (QList<QString>{"Beta", "Gamma"}));
}

void TestController::renameOfRunningBotLeavesNoGhostLog()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    QVERIFY(app.startBot("Alpha"));

    QVERIFY(run(app.state->saveProject(app.project("Omega"), QStringLiteral("Alpha"))));
    // The old bot winds down in the background; its last lines do not recreate the old log.
    QTest::qWait(300);
    QVERIFY(!app.state->bots().logs().contains("Alpha"));
    QCOMPARE(app.logOf("Omega"), QStringList{"Updated project: Omega"});
    QVERIFY(!app.manager("Omega")->isRunning());
}

void TestController::duplicateNameReplacesManager()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    QPointer<BotManager> first = app.manager("Alpha");

    ProjectConfig again = app.project("Alpha");
    again.path = app.projectsRoot + QStringLiteral("/second");
    QVERIFY(run(app.state->saveProject(again)));

    QCOMPARE(app.savedProjectNames(), (QStringList{"Alpha", "Alpha"}));
    QCOMPARE(app.state->bots().managers().size(), 1);
    QVERIFY(app.manager("Alpha") != first.data());
    QCOMPARE(app.manager("Alpha")->projectPath, again.path);
    QCOMPARE(app.logOf("Alpha"), (QStringList{"Added project: Alpha", "Project loaded: Alpha", "Tray icon set"}));
    QTRY_VERIFY(!first);
}

void TestController::deleteProject_data()
{
    QTest::addColumn<QStringList>("projects");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QStringList>("firstRemainingLog");

    QTest::newRow("the only project: the line has nowhere to go")
        << QStringList{"Alpha"} << "Alpha" << QStringList{} << QStringList{};
    QTest::newRow("the first of two: the line goes to the other")
        << QStringList{"Alpha", "Beta"} << "Alpha" << QStringList{"Beta"}
        << QStringList{"Removed project: Alpha", "Project loaded: Beta"};
}

void TestController::deleteProject()
{
    QFETCH(QStringList, projects);
    QFETCH(QString, removed);
    QFETCH(QStringList, remaining);
    QFETCH(QStringList, firstRemainingLog);

    App app;
    app.writeSettings(projects);
    QVERIFY(app.start());
    QVERIFY(app.startBot(removed));
    QVERIFY(run(app.state->deleteProject(removed)));
    QTest::qWait(300); // the deleted project's bot winds down

    QCOMPARE(app.state->bots().managers().names(), QList<QString>(remaining.begin(), remaining.end()));
    QVERIFY(!app.state->bots().logs().contains(removed));
    QCOMPARE(app.savedProjectNames(), remaining);
    if (remaining.isEmpty())
        QVERIFY(app.state->bots().logs().isEmpty());
    else
        QCOMPARE(app.logOf(remaining.first()), firstRemainingLog);
}

void TestController::skipPermissionsRebuildsOnlyStoppedBots()
{
    App app;
    app.writeSettings({"Alpha", "Beta"});
    QVERIFY(app.start());
    QVERIFY(app.startBot("Alpha"));
    QPointer<BotManager> alpha = app.manager("Alpha");
    QPointer<BotManager> beta = app.manager("Beta");

    QVERIFY(run(app.state->handleSkipPermissionsChanged(false)));

    QVERIFY(!app.state->settingsManager().settings().skipPermissions());
    QCOMPARE(app.manager("Alpha"), alpha.data());
    QCOMPARE(app.manager("Alpha")->skipPermissions, true);
    QVERIFY(app.manager("Beta") != beta.data());
    QCOMPARE(app.manager("Beta")->skipPermissions, false);
    QCOMPARE(app.logOf("Alpha").first(), QStringLiteral("Skip permissions disabled"));

    // Stopping and starting from the tray does not rebuild the manager.
    QVERIFY(run(app.manager("Alpha")->toggle()));
    QVERIFY(!app.manager("Alpha")->isRunning());
    const int polls = app.server.callCount(QStringLiteral("getUpdates"));
    QVERIFY(run(app.manager("Alpha")->toggle()));
    QVERIFY(app.manager("Alpha")->isRunning());
    QVERIFY(app.pollReached(polls));
    QCOMPARE(app.manager("Alpha"), alpha.data());
    QCOMPARE(app.manager("Alpha")->skipPermissions, true);

    // The next change while it is stopped does.
    QVERIFY(run(app.manager("Alpha")->stop()));
    QVERIFY(run(app.state->handleSkipPermissionsChanged(true)));
    QVERIFY(app.manager("Alpha") != alpha.data());
    QCOMPARE(app.manager("Alpha")->skipPermissions, true);
    QCOMPARE(app.logOf("Alpha").first(), QStringLiteral("Skip permissions enabled"));
}

void TestController::formattedAnswersSwitchReachesRunningBots()
{
    FakeClaudeScript claude;
    claude.setInteractive(nlohmann::json::array({nlohmann::json::array(
        {FakeClaudeScript::event(FakeClaudeScript::result(QStringLiteral("Run `make`.")))})}));
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    QVERIFY(!app.state->settingsManager().settings().formattedAnswers()); // plain by default
    QVERIFY(app.startBot("Alpha"));
    const auto answers = [&] {
        QList<FakeBotApiServer::Call> found;
        for (const auto &call : app.server.calls(QStringLiteral("sendMessage"))) {
            if (call.str("text").startsWith(QStringLiteral("Run")))
                found << call;
        }
        return found;
    };
    const auto ask = [&](int answered) {
        app.server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("build it")));
        return QTest::qWaitFor([&] { return answers().size() == answered; }, 8000);
    };

    QVERIFY(ask(1));
    QCOMPARE(answers().at(0).str("text"), QStringLiteral("Run `make`."));
    QVERIFY(!answers().at(0).has("entities"));

    // Switched on while the bot runs: its next answer is formatted, and the
    // choice is saved.
    QVERIFY(run(app.state->handleFormattedAnswersChanged(true)));
    QVERIFY(app.manager("Alpha")->isRunning());
    QVERIFY(ask(2));
    QCOMPARE(answers().at(1).str("text"), QStringLiteral("Run make."));
    QCOMPARE(answers().at(1).str("entities"), QStringLiteral(R"([{"length":4,"offset":4,"type":"code"}])"));
    QCOMPARE(app.logOf("Alpha").contains(QStringLiteral("Formatted answers enabled")), true);
    SettingsManager reread([folder = app.settingsFolder] { return folder; }, nullptr, &app.log);
    run(reread.load());
    QVERIFY(reread.settings().formattedAnswers());
    // The chat's claude and the bot end with the test.
    QVERIFY(run(app.manager("Alpha")->stop()));
}

void TestController::completeOnboardingStartsTheBot()
{
    App app;
    QVERIFY(app.start());
    QVERIFY(app.state->showOnboarding());
    app.platform.window.calls.clear();

    QVERIFY(run(app.state->completeOnboarding(app.project("First"))));

    QVERIFY(!app.state->showOnboarding());
    QCOMPARE(app.savedProjectNames(), QStringList{"First"});
    QCOMPARE(app.platform.window.calls, QStringList{"setSize 360x520"});
    QVERIFY(app.manager("First"));
    QVERIFY(app.manager("First")->isRunning());
    const QStringList log = app.logOf("First");
    QCOMPARE(log.first(), QStringLiteral("Bot started"));
    QCOMPARE(log.last(), QStringLiteral("Added project: First"));
    QVERIFY(log.contains(QStringLiteral("Bot running")));
    QVERIFY(app.pollReached(0));
    QVERIFY(run(app.manager("First")->stop()));
}

void TestController::completeOnboardingWithBrokenSetupStillSaysStarted()
{
    App app(false);
    QVERIFY(app.start());

    QVERIFY(run(app.state->completeOnboarding(app.project("First"))));

    QVERIFY(!app.manager("First")->isRunning());
    const QStringList log = app.logOf("First");
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0], QStringLiteral("Bot started"));
    QVERIFY2(log[1].startsWith(QStringLiteral("Error: ")), qPrintable(log[1]));
    QCOMPARE(log[2], QStringLiteral("Added project: First"));
}

void TestController::skipOnboarding()
{
    App app;
    QVERIFY(app.start());
    app.platform.window.calls.clear();
    app.state->skipOnboarding();
    QVERIFY(!app.state->showOnboarding());
    QCOMPARE(app.platform.window.calls, QStringList{"setSize 360x520"});
    QVERIFY(app.state->window().isVisible());
    QVERIFY(app.state->bots().logs().isEmpty()); // "Onboarding skipped" has no project to go to
}

void TestController::autoStartWritesTheLoginItem()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    int changes = 0;
    connect(app.state.get(), &TrayvaneAppState::changed, this, [&] { ++changes; });

    QVERIFY(run(app.state->handleAutoStartChanged(true)));
    QVERIFY(app.state->settingsManager().settings().autoStart());
    QVERIFY(QFileInfo::exists(AutostartEntry::path()));
    QCOMPARE(app.logOf("Alpha").first(), QStringLiteral("Auto-start enabled"));
    QVERIFY(changes > 0);

    QVERIFY(run(app.state->handleAutoStartChanged(false)));
    QVERIFY(!QFileInfo::exists(AutostartEntry::path()));
    QCOMPARE(app.logOf("Alpha").first(), QStringLiteral("Auto-start disabled"));
}

void TestController::quitStopsBotsOneAfterTheOther()
{
    App app;
    app.writeSettings({"Alpha", "Beta", "Gamma"});
    QVERIFY(app.start());
    QVERIFY(app.startBot("Gamma"));
    QVERIFY(app.startBot("Alpha"));
    app.events.clear();

    QVERIFY(run(app.state->quit()));

    QCOMPARE(app.exitStatuses, QList<int>{0});
    QVERIFY(app.platform.tray.removed);
    // In map order, each stop finished before the next began; the stopped one says so.
    QCOMPARE(app.events, (QStringList{"Alpha: Stopping Telegram bot...", "Alpha: Telegram bot stopped",
                                      "Beta: Bot is not running", "Gamma: Stopping Telegram bot...",
                                      "Gamma: Telegram bot stopped", "exit 0 (tray removed: 1)"}));
}

void TestController::launchStartsTheBotsLeftRunning_data()
{
    QTest::addColumn<bool>("startBotsAtLaunch");
    QTest::addColumn<QStringList>("leftRunning");
    QTest::addColumn<QStringList>("started");

    QTest::newRow("off: none, whatever was left running") << false << QStringList{"Alpha", "Gamma"} << QStringList{};
    QTest::newRow("on: those left running") << true << QStringList{"Gamma", "Alpha"} << QStringList{"Alpha", "Gamma"};
    QTest::newRow("on, none left running") << true << QStringList{} << QStringList{};
}

void TestController::launchStartsTheBotsLeftRunning()
{
    QFETCH(bool, startBotsAtLaunch);
    QFETCH(QStringList, leftRunning);
    QFETCH(QStringList, started);

    App app;
    app.writeSettings({"Alpha", "Beta", "Gamma"}, startBotsAtLaunch, leftRunning);
    QVERIFY(app.start());
    QVERIFY(AsyncTest::succeeds(CompletionSignal::waitFor(app.state->launchStartsDone(), std::chrono::seconds(10))));
    QVERIFY(app.state->launchStartsDone().isCompleted());
    QCOMPARE(app.runningBots(), started);
    for (const QString &name : started)
        QVERIFY(app.logOf(name).contains(QStringLiteral("Starting at launch")));
    // What was left running stays so for the next launch.
    QCOMPARE(app.savedRunning(), leftRunning);
    if (started.isEmpty()) {
        QCOMPARE(app.server.callCount(QStringLiteral("getMe")), 0);
        return;
    }
    // The bots poll and claude answers (the fake one says "ok").
    QVERIFY(app.pollReached(0));
    app.server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("Are you there?")));
    QVERIFY(app.answered());
    QVERIFY(run(app.state->quit()));
}

void TestController::theBotsLeftRunningFollowTheUser()
{
    App app;
    app.writeSettings({"Alpha", "Beta", "Gamma"}, true, {"Beta"});
    QVERIFY(app.start());
    QTRY_COMPARE(app.runningBots(), QStringList{"Beta"});
    ProjectBots &bots = app.state->bots();

    // A start by hand joins them, a stop by hand leaves them.
    QVERIFY(run(bots.start(QStringLiteral("Alpha"))));
    QVERIFY(run(bots.stop(QStringLiteral("Beta"))));
    QTRY_COMPARE(app.savedRunning(), QStringList{"Alpha"});
    // So do "Start All" and "Stop All" of the tray.
    QVERIFY(run(bots.startAll()));
    // (side by side: in the order their starts ended)
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    QTRY_COMPARE(sorted(app.savedRunning()), (QStringList{"Alpha", "Beta", "Gamma"}));
    QVERIFY(run(bots.stopAll()));
    QTRY_COMPARE(app.savedRunning(), QStringList{});
    // A failed start is no choice of running.
    app.server.setToken(QStringLiteral("42:refused"));
    QVERIFY(!run(bots.start(QStringLiteral("Alpha"))) || !bots.isRunning(QStringLiteral("Alpha")));
    app.server.setToken(FakeBotApiServer::defaultToken);
    QVERIFY(run(bots.start(QStringLiteral("Gamma"))));
    QVERIFY(run(bots.start(QStringLiteral("Beta"))));

    // Quitting stops them, but they stay the ones left running...
    QVERIFY(run(app.state->quit()));
    QVERIFY(app.runningBots().isEmpty());
    QTRY_COMPARE(app.savedRunning(), (QStringList{"Gamma", "Beta"}));

    // ...and the next launch starts them again.
    app.state.reset();
    QVERIFY(app.start());
    QTRY_COMPARE(app.runningBots(), (QStringList{"Beta", "Gamma"}));
    QVERIFY(run(app.state->quit()));
}

void TestController::failedLaunchStartIsTriedAgain_data()
{
    QTest::addColumn<bool>("withClaude");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("stopAllMeanwhile");

    QTest::newRow("token refused") << true << QStringLiteral("Telegram refused the bot token") << false;
    QTest::newRow("no claude") << false << QStringLiteral("claude not found") << false;
    QTest::newRow("Stop All gives it up") << true << QStringLiteral("Telegram refused the bot token") << true;
}

void TestController::failedLaunchStartIsTriedAgain()
{
    QFETCH(bool, withClaude);
    QFETCH(QString, problem);
    QFETCH(bool, stopAllMeanwhile);

    App app(withClaude);
    app.timings.healthCheckInterval = std::chrono::milliseconds(300);
    app.writeSettings({"Alpha", "Beta"}, true, {"Alpha", "Beta"});
    if (withClaude)
        app.server.setToken(QStringLiteral("42:refused"));
    QVERIFY(app.start());
    QVERIFY(AsyncTest::succeeds(CompletionSignal::waitFor(app.state->launchStartsDone(), std::chrono::seconds(10))));
    const ProjectBots &bots = app.state->bots();
    QVERIFY(bots.isRetrying(QStringLiteral("Alpha")));
    QVERIFY(bots.isRetrying(QStringLiteral("Beta")));
    QVERIFY(app.runningBots().isEmpty());
    QVERIFY2(app.manager("Alpha")->startProblem().startsWith(problem), qPrintable(app.manager("Alpha")->startProblem()));
    // Tried on every tick while the cause lasts.
    const int tries = app.server.callCount(QStringLiteral("getMe"));
    if (withClaude)
        QTRY_VERIFY(app.server.callCount(QStringLiteral("getMe")) >= tries + 4);
    if (stopAllMeanwhile) {
        QVERIFY(run(app.state->bots().stopAll()));
        QVERIFY(!bots.isRetrying(QStringLiteral("Alpha")));
        QTRY_COMPARE(app.savedRunning(), QStringList{});
    }

    // The cause goes: the next tick starts them.
    if (withClaude)
        app.server.setToken(FakeBotApiServer::defaultToken);
    else
        app.home.installFakeClaude();
    if (stopAllMeanwhile) {
        QTest::qWait(1000);
        QVERIFY(app.runningBots().isEmpty());
        return;
    }
    QTRY_COMPARE(app.runningBots(), (QStringList{"Alpha", "Beta"}));
    QVERIFY(!bots.isRetrying(QStringLiteral("Alpha")));
    QVERIFY(app.manager("Alpha")->startProblem().isEmpty());
    QCOMPARE(app.savedRunning(), (QStringList{"Alpha", "Beta"}));
    QVERIFY(run(app.state->quit()));
}

void TestController::quitEndsTheSearchForClaude()
{
    // Quit while start-up still asks a slow login shell for claude.
    App app;
    app.writeSettings({"Alpha"});
    const QString pidFile = app.home.filePath(QStringLiteral("shell-pid"));
    const QString shell = app.home.writeSlowShell(QStringLiteral("shell/sh"), pidFile);
    TrayvaneAppState::Dependencies deps = app.dependencies();
    deps.botEnvironment.claude = std::make_shared<ClaudeLocator>([shell](const QString &home) {
        ClaudeSearchPlaces places = TestHome::searchPlaces(home);
        places.shells = {shell};
        return places;
    });
    app.state = std::make_unique<TrayvaneAppState>(std::move(deps));
    app.state->initState();
    QTRY_VERIFY(QFileInfo(pidFile).size() > 0);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t shellPid = pid_t(file.readAll().trimmed().toLongLong());

    QVERIFY(run(app.state->quit()));
    QCOMPARE(app.exitStatuses, QList<int>{0});
    // The shell did not outlive the program.
    QCOMPARE(::kill(shellPid, 0), -1);
}

void TestController::showWindowAlwaysMovesItBack()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    app.platform.window.position = QPoint(500, 400);
    app.state->window().show();
    app.state->window().show();
    QCOMPARE(app.platform.window.calls,
             (QStringList{"setPosition 100,30", "show", "focus", "setPosition 100,30", "show", "focus"}));
    QVERIFY(app.state->window().isVisible());
}

void TestController::blur_data()
{
    QTest::addColumn<QStringList>("projects");
    QTest::addColumn<bool>("hides");

    QTest::newRow("with a project the window hides") << QStringList{"Alpha"} << true;
    QTest::newRow("onboarding keeps it") << QStringList{} << false;
}

void TestController::blur()
{
    QFETCH(QStringList, projects);
    QFETCH(bool, hides);

    App app;
    app.writeSettings(projects);
    QVERIFY(app.start());
    app.state->window().show();
    app.platform.window.loseFocus();
    QTRY_COMPARE(app.platform.window.visible, !hides);
    QTest::qWait(20);
    QCOMPARE(app.platform.window.visible, !hides);
    QCOMPARE(app.state->window().isVisible(), !hides);

    // Closing does nothing at all.
    const QStringList before = app.platform.window.calls;
    app.platform.window.requestClose();
    QCOMPARE(app.platform.window.calls, before);
    QVERIFY(app.exitStatuses.isEmpty());
}

void TestController::disposeStopsBotsAndListening()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    QVERIFY(app.startBot("Alpha"));
    app.state->window().show();

    app.state->dispose();
    QVERIFY(!app.manager("Alpha")->isRunning());
    app.platform.window.loseFocus();
    QTest::qWait(50);
    QVERIFY(app.platform.window.visible);
    QVERIFY(app.exitStatuses.isEmpty());
}

QTEST_GUILESS_MAIN(TestController)
#include "tst_controller.moc"
