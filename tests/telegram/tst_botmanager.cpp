// BotManager and TelegramBotService against the fake Bot API server, with a
// temporary home holding the fake claude and the log file.

#include "support/QuickBotEnvironment.h"
#include "support/AsyncTest.h"
#include "support/FileContent.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"
#include "logging/LogService.h"
#include "telegram/BotManager.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatStates.h"
#include "telegram/TelegramBotService.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <signal.h>

using namespace std::chrono_literals;
using Fault = FakeBotApiServer::Fault;
using json = nlohmann::json;

namespace {

constexpr qint64 allowedUser = 1609506098; // the default sender of the fake server's messages
const FakeTelegramUser stranger{4242, QStringLiteral("Eve"), QStringLiteral("eve"), false};

BotEnvironment quickEnvironment(const QUrl &server)
{
    BotEnvironment environment = quickBotEnvironment(server);
    environment.downloadPageUrl = QStringLiteral("https://downloads.pendrel.test/latest");
    environment.timings.healthCheckTimeout = 300ms; // tests that need the health check shorten its interval
    environment.timings.restartPause = 150ms;
    TelegramClientOptions &options = environment.telegramOptions;
    options.requestTimeout = 1s;
    options.sendAttempts = 3;
    options.conflictLimit = 3;
    return environment;
}

// One project's manager with what it reported.
struct Bot
{
    Bot(const QString &projectPath, const QString &token, const QString &userIdText, BotEnvironment environment)
        : manager(std::make_unique<BotManager>([this](const QString &line) { lines << line; },
                                               [this] { ++statusChanges; }, projectPath, token, userIdText, true,
                                               std::move(environment)))
    {
    }

    bool start() { return AsyncTest::settle(manager->start()).value.value_or(false); }
    void stop() { (void)AsyncTest::settle(manager->stop()); }
    bool saw(const QString &line) const { return lines.contains(line); }
    bool waitForLine(const QString &line, int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([&] { return lines.contains(line); }, timeoutMs);
    }

    QStringList lines;
    int statusChanges = 0;
    std::unique_ptr<BotManager> manager;
};

void setAge(const QString &path, std::chrono::hours age)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-std::chrono::seconds(age).count()),
                             QFileDevice::FileModificationTime));
}

} // namespace

class TestBotManager : public QObject
{
    Q_OBJECT
    TestHome _home; // for the whole run: the log file lives under it
    QString _claudePath;
    int _projects = 0;

    QString newProject()
    {
        const QString path = _home.filePath(QStringLiteral("projects/p%1").arg(++_projects));
        QDir().mkpath(path);
        return path;
    }
    // A stranger's text proves that polling goes on: it is refused.
    bool pollingAnswers(FakeBotApiServer &server, qint64 chatId)
    {
        const int before = server.callCount(QStringLiteral("sendMessage"));
        server.pushMessage(FakeBotApiServer::textMessage(chatId, QStringLiteral("ping"), stranger));
        // A prompt of another chat may be answered meanwhile. Generous: behind
        // the messages pushed before it, the answer takes seconds in the
        // sanitizer build on two busy cores.
        return QTest::qWaitFor(
            [&] {
                const QList<FakeBotApiServer::Call> sent = server.calls(QStringLiteral("sendMessage"));
                return std::any_of(sent.begin() + before, sent.end(),
                                   [chatId](const FakeBotApiServer::Call &call) { return call.integer("chat_id") == chatId; });
            },
            20000);
    }

private slots:
    void initTestCase();
    void startPollsAndStops();
    void startRefusals_data();
    void startRefusals();
    void rejectedTokenFailsTheStart();
    void startsWhileTelegramIsUnreachable();
    void stopWhileTheTokenIsCheckedEndsTheStart();
    void restartDoesNotHandleAnUpdateTwice();
    void stopEndsEveryClaudeChild_data();
    void stopEndsEveryClaudeChild();
    void serviceRefusesEmptyToken();
    void aBotNeedsTheApplicationsLocator();
    void unauthorizedSendersAreRefused_data();
    void unauthorizedSendersAreRefused();
    void updateGateBlocksMessagesNotCommands_data();
    void updateGateBlocksMessagesNotCommands();
    void fatalPollingFailureRestartsOnce_data();
    void fatalPollingFailureRestartsOnce();
    void hangingHealthCheckRestarts();
    void transientFaultsNeedNoRestart_data();
    void transientFaultsNeedNoRestart();
    void stopDuringRestartPauseStaysStopped();
    void disposeAndDeletionAreSafe();
    void cleanupKeepsYoungFilesFoldersAndLinks();
    void healthCheckCleanupsAreAnIntervalApart();
    void tokenAppearsNowhere();
};

void TestBotManager::initTestCase()
{
    _claudePath = _home.installFakeClaude();
    const auto init = AsyncTest::settle(LogService::instance().init());
    QVERIFY2(init.succeeded(), qPrintable(init.error));
    QVERIFY(LogService::instance().logPath().startsWith(_home.path()));
}

void TestBotManager::startPollsAndStops()
{
    FakeBotApiServer server;
    const QString project = newProject();
    Bot bot(project, server.token(), QString::number(allowedUser), quickEnvironment(server.url()));

    QVERIFY(bot.start());
    QVERIFY(bot.manager->isRunning());
    QCOMPARE(bot.statusChanges, 1);
    const QStringList expected = {QStringLiteral("Claude CLI found: ") + _claudePath, QStringLiteral("Starting Telegram bot..."),
                                  QStringLiteral("Telegram bot started"), QStringLiteral("Bot running")};
    QCOMPARE(bot.lines, expected);
    QVERIFY(QFileInfo(project + QStringLiteral("/.telegram-images")).isDir());
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));
    QCOMPARE(server.lastCall(QStringLiteral("getUpdates")).str("allowed_updates"),
             QStringLiteral("[\"message\",\"callback_query\",\"stopped_message_generation\"]"));
    QVERIFY(pollingAnswers(server, 77));
    QCOMPARE(server.lastCall(QStringLiteral("sendMessage")).str("text"), BotTexts::refusal);

    bot.lines.clear();
    bot.stop();
    QVERIFY(!bot.manager->isRunning());
    QCOMPARE(bot.statusChanges, 2);
    QCOMPARE(bot.lines, (QStringList{QStringLiteral("Stopping Telegram bot..."), QStringLiteral("Telegram bot stopped")}));
    QVERIFY(!bot.manager->service());
    const int polls = server.callCount(QStringLiteral("getUpdates"));
    QTest::qWait(100);
    QCOMPARE(server.callCount(QStringLiteral("getUpdates")), polls);

    bot.lines.clear();
    bot.stop();
    QCOMPARE(bot.lines, QStringList{QStringLiteral("Bot is not running")});

    // toggle: on, then off again.
    QVERIFY(AsyncTest::settle(bot.manager->toggle()).succeeded());
    QVERIFY(bot.manager->isRunning());
    QVERIFY(AsyncTest::settle(bot.manager->toggle()).succeeded());
    QVERIFY(!bot.manager->isRunning());
}

void TestBotManager::startRefusals_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("expectedLine");
    QTest::addColumn<QString>("problem"); // what the project's card says; "" for no failure
    QTest::newRow("already running") << "running" << "Bot is already running" << "";
    QTest::newRow("empty token") << "token" << "Error: Telegram bot token not configured" << "Bot token not configured";
    QTest::newRow("empty project path") << "path" << "Error: Project path not configured" << "Project path not configured";
    QTest::newRow("claude missing") << "claude"
                                    << "Error: Exception: Claude CLI not found. Install with: npm install -g @anthropic-ai/claude-code"
                                    << "claude not found";
}

void TestBotManager::startRefusals()
{
    QFETCH(QString, refusal);
    QFETCH(QString, expectedLine);
    QFETCH(QString, problem);
    FakeBotApiServer server;
    Bot bot(refusal == QLatin1String("path") ? QString() : newProject(),
            refusal == QLatin1String("token") ? QString() : server.token(), QString::number(allowedUser),
            quickEnvironment(server.url()));
    if (refusal == QLatin1String("running"))
        QVERIFY(bot.start());
    if (refusal == QLatin1String("claude"))
        QVERIFY(QFile::remove(_claudePath));
    const int getMeCalls = server.callCount(QStringLiteral("getMe"));
    QPointer<TelegramBotService> running = bot.manager->service();
    bot.lines.clear();
    QSignalSpy failures(bot.manager.get(), &BotManager::startFailed);

    const bool started = bot.start();
    if (refusal == QLatin1String("claude"))
        _home.installFakeClaude();

    QVERIFY(!started);
    QCOMPARE(bot.lines, QStringList{expectedLine});
    QCOMPARE(bot.manager->startProblem(), problem);
    QCOMPARE(failures.size(), problem.isEmpty() ? 0 : 1);
    QCOMPARE(server.callCount(QStringLiteral("getMe")), getMeCalls);
    // The running bot is left alone.
    QCOMPARE(bot.manager->service(), running.data());
    QCOMPARE(bot.manager->isRunning(), refusal == QLatin1String("running"));
}

void TestBotManager::rejectedTokenFailsTheStart()
{
    FakeBotApiServer server;
    Bot bot(newProject(), QStringLiteral("987654321:AAEwrong-token_value"), QString::number(allowedUser),
            quickEnvironment(server.url()));
    QVERIFY(!bot.start());
    QVERIFY(!bot.manager->isRunning());
    QVERIFY2(bot.saw(QStringLiteral("Failed to start bot: Telegram API error 401: Unauthorized")), qPrintable(bot.lines.join('\n')));
    QCOMPARE(bot.manager->startProblem(), QStringLiteral("Telegram refused the bot token"));
    QVERIFY(!bot.saw(QStringLiteral("Bot running")));
    QCOMPARE(bot.statusChanges, 0);
    QTest::qWait(50);
    QCOMPARE(server.callCount(QStringLiteral("getUpdates")), 0);

    // A getMe slower than the limit does not: only a rejected token does.
    server.setToken(QStringLiteral("987654321:AAEwrong-token_value"));
    server.injectFault(QStringLiteral("getMe"), Fault::delay(2000));
    bot.lines.clear();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(bot.start());
    QVERIFY(clock.elapsed() < 1500);
    QVERIFY(bot.saw(QStringLiteral("Bot running")));
    QVERIFY(bot.manager->startProblem().isEmpty()); // the earlier failure is over
    bot.stop();
}

void TestBotManager::startsWhileTelegramIsUnreachable()
{
    // Started at login before the network is up: the bot runs and polling
    // keeps trying until Telegram answers.
    FakeBotApiServer server;
    server.injectFault(QStringLiteral("getMe"), Fault::dropConnection(), 4);
    Bot bot(newProject(), server.token(), QString::number(allowedUser), quickEnvironment(server.url()));
    QVERIFY(bot.start());
    QVERIFY(bot.manager->isRunning());
    QVERIFY(bot.saw(QStringLiteral("Bot running")));
    QVERIFY(pollingAnswers(server, 77));
    bot.stop();
}

void TestBotManager::stopWhileTheTokenIsCheckedEndsTheStart()
{
    FakeBotApiServer server;
    server.injectFault(QStringLiteral("getMe"), Fault::hang());
    QStringList lines;
    TelegramBotService service({allowedUser}, server.token(), [&](const QString &line) { lines << line; }, [] {},
                               newProject(), true, quickEnvironment(server.url()));
    const auto started = AsyncTest::start(service.start());
    QVERIFY(server.waitForCall(QStringLiteral("getMe")));
    QVERIFY(AsyncTest::succeeds(service.stop()));
    QTRY_VERIFY(started->finished);
    QCOMPARE(started->value, std::optional<bool>(false));
    QVERIFY(!service.isRunning());
    QTest::qWait(100); // polling would have begun by now
    QCOMPARE(server.callCount(QStringLiteral("getUpdates")), 0);
    QVERIFY(!lines.contains(QStringLiteral("Telegram bot started")));
}

void TestBotManager::restartDoesNotHandleAnUpdateTwice()
{
    TestHome home;
    home.installFakeClaude();
    FakeClaudeScript claude; // answers "ok"
    FakeBotApiServer server;
    BotEnvironment environment = quickEnvironment(server.url());
    environment.timings.healthCheckInterval = 150ms;
    const QString project = home.filePath(QStringLiteral("project"));
    QDir().mkpath(project);
    Bot bot(project, server.token(), QString::number(allowedUser), environment);
    QVERIFY(bot.start());
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));

    // The connection goes: the message below is handed over and answered, but
    // the server never hears that it was, and the health check restarts the bot.
    server.injectFault(QStringLiteral("getUpdates"), Fault::dropConnection(), -1);
    server.injectFault(QStringLiteral("getMe"), Fault::dropConnection(), -1);
    server.pushMessage(FakeBotApiServer::textMessage(allowedUser, QStringLiteral("hello")));
    QVERIFY(QTest::qWaitFor([&] { return claude.callCount() == 1; }, 5000));
    QVERIFY(bot.waitForLine(QStringLiteral("Reconnected")));
    server.clearFaults();

    QVERIFY(QTest::qWaitFor([&] { return server.pendingUpdates() == 0; }, 5000));
    QTest::qWait(300);
    QCOMPARE(claude.callCount(), 1);
    QCOMPARE(claude.stdinLines().size(), 1);
    bot.stop();
}

void TestBotManager::serviceRefusesEmptyToken()
{
    QStringList lines;
    TelegramBotService service({allowedUser}, QString(), [&](const QString &line) { lines << line; }, [] {}, newProject(),
                               true, quickEnvironment(QUrl(QStringLiteral("http://127.0.0.1:9"))));
    QVERIFY(!AsyncTest::settle(service.start()).value.value_or(true));
    QCOMPARE(lines, QStringList{QStringLiteral("Error: Bot token is empty")});
    QVERIFY(readAll(LogService::instance().logPath()).contains("Start failed: Bot token is empty"));
}

void TestBotManager::aBotNeedsTheApplicationsLocator()
{
    // Without the one locator a bot would look for claude on its own, and
    // what it found would reach neither the window nor the other bots.
    BotEnvironment environment = quickEnvironment(QUrl(QStringLiteral("http://127.0.0.1:9")));
    environment.claude.reset();
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             BotManager([](const QString &) {}, [] {}, newProject(), QStringLiteral("1:a"),
                                        QString::number(allowedUser), true, environment));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             TelegramBotService({allowedUser}, QStringLiteral("1:a"), {}, {}, newProject(), true,
                                                environment));
}

void TestBotManager::stopEndsEveryClaudeChild_data()
{
    QTest::addColumn<bool>("oneShot"); // the chat chose a session: a one-shot run
    QTest::addColumn<bool>("dispose"); // as when the project is saved while its bot runs
    QTest::newRow("interactive turn, stopped") << false << false;
    QTest::newRow("interactive turn, disposed") << false << true;
    QTest::newRow("one-shot run, stopped") << true << false;
}

void TestBotManager::stopEndsEveryClaudeChild()
{
    // A turn in progress whose claude ignores SIGTERM: stopping the bot ends
    // it all the same, before the stop completes, and then the chat's status
    // message says that the bot was stopped.
    QFETCH(bool, oneShot);
    QFETCH(bool, dispose);
    TestHome home;
    home.installFakeClaude();
    FakeClaudeScript claude;
    const json work = json::array({FakeClaudeScript::ignoreTerm(),
                                   FakeClaudeScript::event(FakeClaudeScript::assistantToolUse(
                                       QStringLiteral("Read"), {{"file_path", "/work/app/main.cpp"}})),
                                   FakeClaudeScript::mark(QStringLiteral("working")), FakeClaudeScript::hang()});
    if (oneShot)
        claude.setOneShot(work);
    else
        claude.setInteractive(json::array({work}));
    FakeBotApiServer server;
    BotEnvironment environment = quickEnvironment(server.url());
    environment.timings.claudeKillGrace = 300ms;
    environment.timings.statusActivityThrottle = 0ms;
    const QString project = home.filePath(QStringLiteral("project"));
    QDir().mkpath(project);
    Bot bot(project, server.token(), QString::number(allowedUser), environment);
    QVERIFY(bot.start());
    if (oneShot)
        bot.manager->service()->chats().selectSession(allowedUser, *SessionId::parse(QStringLiteral("chosen-session")));
    server.pushMessage(FakeBotApiServer::textMessage(allowedUser, QStringLiteral("work")));
    QTRY_COMPARE(claude.markTimesUs(QStringLiteral("working")).size(), 1);
    QTRY_COMPARE(server.callCount(QStringLiteral("editMessageText")), 1); // the activity
    const qint64 pid = claude.calls().first().value("pid", 0LL);
    QVERIFY(pid > 0 && ::kill(pid_t(pid), 0) == 0);

    // When the notice goes out, the child is gone: nothing edits or answers after it.
    bool childGoneFirst = false;
    connect(&server, &FakeBotApiServer::callReceived, this, [&](const QString &method) {
        if (method == QLatin1String("editMessageText"))
            childGoneFirst = ::kill(pid_t(pid), 0) == -1;
    });
    const QPointer<TelegramBotService> service = bot.manager->service();
    if (dispose) {
        bot.manager->dispose();
        QTRY_VERIFY(service.isNull());
    } else {
        bot.stop();
    }
    QVERIFY(!bot.manager->isRunning());
    QCOMPARE(::kill(pid_t(pid), 0), -1); // gone, and reaped

    const auto status = server.calls(QStringLiteral("sendMessage")).first();
    QCOMPARE(status.str("text"), BotTexts::thinking);
    const auto notice = server.lastCall(QStringLiteral("editMessageText"));
    QCOMPARE(notice.integer("message_id"), status.sentMessageId);
    QCOMPARE(notice.str("text"), BotTexts::stoppedStatus);
    QVERIFY(childGoneFirst);
    // Nothing else: no deletion, no no-output notice, no error.
    QCOMPARE(server.callCount(QStringLiteral("editMessageText")), 2);
    QCOMPARE(server.callCount(QStringLiteral("deleteMessage")), 0);
    QCOMPARE(server.callCount(QStringLiteral("sendMessage")), 1);
}

void TestBotManager::unauthorizedSendersAreRefused_data()
{
    QTest::addColumn<QString>("userIdText");
    QTest::addColumn<bool>("refused");
    QTest::newRow("empty user ID") << "" << true;
    QTest::newRow("not a number") << "abc" << true;
    QTest::newRow("number with junk") << "1609506098x" << true;
    QTest::newRow("another user") << "999" << true;
    QTest::newRow("the allowed user") << "1609506098" << false;
}

void TestBotManager::unauthorizedSendersAreRefused()
{
    QFETCH(QString, userIdText);
    QFETCH(bool, refused);
    FakeBotApiServer server;
    Bot bot(newProject(), server.token(), userIdText, quickEnvironment(server.url()));
    QVERIFY(bot.start());

    // Each from the fake server's default sender, in a chat of its own.
    server.pushMessage(FakeBotApiServer::textMessage(1, QStringLiteral("hello")));
    server.pushMessage(FakeBotApiServer::textMessage(2, QStringLiteral("/start")));
    server.pushMessage(FakeBotApiServer::textMessage(3, QStringLiteral("/help@el_mon_test_bot")));
    server.pushMessage(FakeBotApiServer::textMessage(4, QStringLiteral("/unknown")));
    server.pushMessage(FakeBotApiServer::textMessage(5, QStringLiteral("/start@other_bot")));
    server.pushMessage(FakeBotApiServer::photoMessage(6, {QStringLiteral("small"), QStringLiteral("large")}));
    server.pushCallbackQuery(FakeBotApiServer::callbackQuery(7, 2746, QStringLiteral("session:new")));
    // A stranger's message last: once it is answered, the others were handled.
    QVERIFY(pollingAnswers(server, 99));

    // The allowed user's messages, commands and button get their own answers instead.
    QList<qint64> refusedChats;
    for (const auto &call : server.calls(QStringLiteral("sendMessage"))) {
        if (call.str("text") == BotTexts::refusal)
            refusedChats << call.integer("chat_id");
    }
    const QList<qint64> expectedChats = refused ? QList<qint64>{1, 2, 3, 6, 99} : QList<qint64>{99};
    QCOMPARE(refusedChats, expectedChats);
    QVERIFY(QTest::qWaitFor([&] { return server.callCount(QStringLiteral("answerCallbackQuery")) == 1; }, 1000));
    const auto answer = server.lastCall(QStringLiteral("answerCallbackQuery"));
    if (refused)
        QCOMPARE(answer.str("text"), QStringLiteral("Not authorized"));
    else
        QVERIFY(!answer.has("text"));
}

void TestBotManager::updateGateBlocksMessagesNotCommands_data()
{
    QTest::addColumn<QString>("downloadPage");
    QTest::addColumn<QString>("ending");
    QTest::newRow("download page configured") << "https://downloads.pendrel.test/latest"
                                              << "👉 https://downloads.pendrel.test/latest";
    QTest::newRow("download page not configured")
        << "" << "👉 Get it from the Pendrel Vost download page (its address is not configured in this build).";
}

void TestBotManager::updateGateBlocksMessagesNotCommands()
{
    QFETCH(QString, downloadPage);
    QFETCH(QString, ending);
    FakeBotApiServer server;
    BotEnvironment environment = quickEnvironment(server.url());
    environment.downloadPageUrl = downloadPage;
    Bot bot(newProject(), server.token(), QString::number(allowedUser), environment);
    bot.manager->updateRequired = true;
    QVERIFY(bot.start());
    QVERIFY(bot.manager->service()->isUpdateRequired());
    const qsizetype gate = bot.lines.indexOf(QStringLiteral("Update required - blocking all messages"));
    QVERIFY(gate >= 0);
    QCOMPARE(bot.lines.indexOf(QStringLiteral("Bot running")), gate + 1);

    server.pushMessage(FakeBotApiServer::textMessage(100, QStringLiteral("/status")));
    server.pushMessage(FakeBotApiServer::textMessage(200, QStringLiteral("please fix the build")));
    server.pushMessage(FakeBotApiServer::textMessage(300, QStringLiteral("let me in"), stranger));
    QVERIFY(server.waitForCall(QStringLiteral("sendMessage"), 3));
    QTest::qWait(50);

    QHash<qint64, FakeBotApiServer::Call> byChat;
    for (const auto &call : server.calls(QStringLiteral("sendMessage")))
        byChat.insert(call.integer("chat_id"), call);
    QCOMPARE(byChat.size(), 3);
    QCOMPARE(server.callCount(QStringLiteral("sendMessage")), 3);
    QCOMPARE(byChat[200].str("parse_mode"), QStringLiteral("Markdown"));
    QCOMPARE(byChat[200].str("text"),
             QStringLiteral("🔄 *Update Required*\n\nA new version of Pendrel Vost is required to continue.\n\n"
                            "Please update the desktop app to continue using the bot.\n\n")
                 + ending);
    // The command is not gated.
    QVERIFY(byChat[100].str("text").startsWith(QStringLiteral("Bot Status: Running\n")));
    // Authorization comes before the gate.
    QCOMPARE(byChat[300].str("text"), BotTexts::refusal);
    // The activity log says why nothing ran.
    QCOMPARE(bot.lines.filter(QStringLiteral("Message from")),
             QStringList{QStringLiteral("Message from @g_booking not handled: update required")});
}

void TestBotManager::fatalPollingFailureRestartsOnce_data()
{
    QTest::addColumn<bool>("restartFails");
    QTest::newRow("restarted client polls") << false;
    QTest::newRow("restarted client fails too") << true;
}

void TestBotManager::fatalPollingFailureRestartsOnce()
{
    QFETCH(bool, restartFails);
    FakeBotApiServer server;
    BotEnvironment environment = quickEnvironment(server.url());
    environment.timings.restartPause = 300ms;
    Bot bot(newProject(), server.token(), QString::number(allowedUser), environment);
    QVERIFY(bot.start());
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));
    bot.lines.clear();

    // The token is revoked (or, for one answer, rejected); the held poll ends with an update.
    if (restartFails)
        server.setToken(QStringLiteral("111:revoked"));
    else
        server.injectFault(QStringLiteral("getUpdates"), Fault::unauthorized());
    server.pushMessage(FakeBotApiServer::textMessage(5, QStringLiteral("wake up"), stranger));

    QVERIFY(bot.waitForLine(QStringLiteral("Reconnected")));
    QCOMPARE(bot.lines.mid(0, 3), (QStringList{QStringLiteral("Telegram error: Telegram API error 401: Unauthorized"),
                                              QStringLiteral("Reconnecting..."), QStringLiteral("Reconnected")}));
    // The new client started after the pause (getMe: the token check, the
    // first client's, the new client's).
    QVERIFY(server.waitForCall(QStringLiteral("getMe"), 3));
    const auto getUpdates = server.calls(QStringLiteral("getUpdates"));
    const auto getMes = server.calls(QStringLiteral("getMe"));
    qint64 failedAt = 0;
    for (const auto &call : getUpdates)
        if (restartFails ? !call.tokenAccepted : call.integer("offset") != 0)
            failedAt = failedAt ? failedAt : call.atMs;
    QVERIFY(failedAt > 0);
    QVERIFY2(getMes.last().atMs - failedAt >= 290, qPrintable(QString::number(getMes.last().atMs - failedAt)));

    if (restartFails) {
        QVERIFY(QTest::qWaitFor([&] { return !bot.manager->isRunning(); }, 5000));
        QCOMPARE(bot.statusChanges, 2);
        QTest::qWait(400);
        QCOMPARE(bot.lines.count(QStringLiteral("Reconnecting...")), 1);
        QVERIFY(readAll(LogService::instance().logPath()).contains("Restart polling error: Telegram API error 401: Unauthorized"));
        const int calls = server.calls().size();
        QTest::qWait(100);
        QCOMPARE(server.calls().size(), calls);
    } else {
        QVERIFY(pollingAnswers(server, 6));
        // The update handled by the failed client is not handed over again.
        int answersToChat5 = 0;
        for (const auto &call : server.calls(QStringLiteral("sendMessage")))
            answersToChat5 += call.integer("chat_id") == 5 ? 1 : 0;
        QCOMPARE(answersToChat5, 1);
        QVERIFY(bot.manager->isRunning());
        QCOMPARE(bot.statusChanges, 1);
        QCOMPARE(bot.lines.count(QStringLiteral("Reconnecting...")), 1);
    }
}

void TestBotManager::hangingHealthCheckRestarts()
{
    FakeBotApiServer server;
    BotEnvironment environment = quickEnvironment(server.url());
    environment.timings.healthCheckInterval = 200ms;
    environment.timings.healthCheckTimeout = 100ms;
    Bot bot(newProject(), server.token(), QString::number(allowedUser), environment);
    QVERIFY(bot.start());
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates"))); // past the polling's own getMe
    server.injectFault(QStringLiteral("getMe"), Fault::hang());

    QVERIFY2(bot.waitForLine(QStringLiteral("Reconnected")), qPrintable(bot.lines.join('\n')));
    const qsizetype lost = bot.lines.indexOf(QStringLiteral("Connection lost, reconnecting..."));
    QVERIFY(lost >= 0);
    QCOMPARE(bot.lines.mid(lost, 3), (QStringList{QStringLiteral("Connection lost, reconnecting..."),
                                                 QStringLiteral("Reconnecting..."), QStringLiteral("Reconnected")}));
    QVERIFY(readAll(LogService::instance().logPath()).contains("Health check failed: getMe timed out after 100 ms"));
    QVERIFY(pollingAnswers(server, 8));
    QVERIFY(bot.manager->isRunning());
    // Later checks pass: no second restart.
    QTest::qWait(500);
    QCOMPARE(bot.lines.count(QStringLiteral("Reconnecting...")), 1);
    bot.stop();
    QVERIFY(!bot.manager->isRunning());
}

void TestBotManager::transientFaultsNeedNoRestart_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("times");
    QTest::newRow("dropped connections") << Fault::dropConnection() << 4;
    QTest::newRow("bad gateway") << Fault::serverError(502) << 3;
    QTest::newRow("flood limit") << Fault::tooManyRequests(7) << 3;
}

void TestBotManager::transientFaultsNeedNoRestart()
{
    QFETCH(Fault, fault);
    QFETCH(int, times);
    FakeBotApiServer server;
    BotEnvironment environment = quickEnvironment(server.url());
    environment.timings.healthCheckInterval = 100ms;
    server.injectFault(QStringLiteral("getUpdates"), fault, times);
    Bot bot(newProject(), server.token(), QString::number(allowedUser), environment);
    QVERIFY(bot.start());

    QVERIFY(pollingAnswers(server, 12));
    QVERIFY(server.callCount(QStringLiteral("getUpdates")) > times);
    QTest::qWait(250); // a few health checks
    QVERIFY(bot.manager->isRunning());
    QVERIFY2(!bot.saw(QStringLiteral("Reconnecting...")), qPrintable(bot.lines.join('\n')));
    QCOMPARE(bot.statusChanges, 1);
}

void TestBotManager::stopDuringRestartPauseStaysStopped()
{
    FakeBotApiServer server;
    BotEnvironment environment = quickEnvironment(server.url());
    environment.timings.restartPause = 300ms;
    Bot bot(newProject(), server.token(), QString::number(allowedUser), environment);
    QVERIFY(bot.start());
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));
    server.injectFault(QStringLiteral("getUpdates"), Fault::unauthorized());
    server.pushMessage(FakeBotApiServer::textMessage(5, QStringLiteral("wake up"), stranger));
    QVERIFY(bot.waitForLine(QStringLiteral("Reconnecting...")));

    bot.stop();
    QVERIFY(!bot.manager->isRunning());
    QVERIFY(bot.saw(QStringLiteral("Telegram bot stopped")));
    const int getMeCalls = server.callCount(QStringLiteral("getMe"));
    QTest::qWait(500);
    QCOMPARE(server.callCount(QStringLiteral("getMe")), getMeCalls); // no client came back
    QVERIFY(!bot.saw(QStringLiteral("Reconnected")));
}

void TestBotManager::disposeAndDeletionAreSafe()
{
    FakeBotApiServer server;
    BotEnvironment environment = quickEnvironment(server.url());
    environment.timings.restartPause = 200ms;
    environment.timings.healthCheckInterval = 50ms;

    // Disposed while polling: the service stops and goes away by itself.
    Bot first(newProject(), server.token(), QString::number(allowedUser), environment);
    QVERIFY(first.start());
    QPointer<TelegramBotService> service = first.manager->service();
    first.manager->dispose();
    QVERIFY(!first.manager->isRunning());
    QVERIFY(QTest::qWaitFor([&] { return service.isNull(); }, 3000));
    QVERIFY(first.saw(QStringLiteral("Telegram bot stopped")));

    // The manager deleted in the middle of a restart and of a start.
    auto second = std::make_unique<Bot>(newProject(), server.token(), QString::number(allowedUser), environment);
    QVERIFY(second->start());
    server.injectFault(QStringLiteral("getUpdates"), Fault::unauthorized());
    server.pushMessage(FakeBotApiServer::textMessage(5, QStringLiteral("wake up"), stranger));
    QVERIFY(second->waitForLine(QStringLiteral("Reconnecting...")));
    second->manager.reset();
    server.injectFault(QStringLiteral("getMe"), Fault::delay(200));
    auto third = std::make_unique<Bot>(newProject(), server.token(), QString::number(allowedUser), environment);
    auto starting = AsyncTest::start(third->manager->start());
    QVERIFY(server.waitForNextCall(QStringLiteral("getMe")));
    third->manager.reset();
    QVERIFY(AsyncTest::waitFor(starting));
    QCOMPARE(starting->value.value_or(true), false);
    QTest::qWait(400); // past the restart pause and the slow getMe
}

void TestBotManager::cleanupKeepsYoungFilesFoldersAndLinks()
{
    FakeBotApiServer server;
    const QString project = newProject();
    const QString media = project + QStringLiteral("/.telegram-images/");
    QDir().mkpath(media + QStringLiteral("album"));
    const QString old = _home.writeFile(media + QStringLiteral("photo_1_0.jpg"), "old");
    const QString young = _home.writeFile(media + QStringLiteral("1700000000000_notes.pdf"), "young");
    // Only what the downloads wrote: a file of another name is not ours.
    const QString foreign = _home.writeFile(media + QStringLiteral("notes.txt"), "foreign");
    setAge(foreign, 48h);
    const QString nested = _home.writeFile(media + QStringLiteral("album/inner.jpg"), "nested");
    const QString outside = _home.writeFile(QStringLiteral("elsewhere/target.jpg"), "target");
    QVERIFY(QFile::link(outside, media + QStringLiteral("link.jpg")));
    setAge(old, 25h);
    setAge(young, 23h);
    setAge(nested, 48h);
    setAge(outside, 48h);

    Bot bot(project, server.token(), QString::number(allowedUser), quickEnvironment(server.url()));
    QVERIFY(bot.start());
    // The clean-up at start runs without being awaited; it does no waiting itself.
    QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(old); }, 2000));
    QVERIFY(QFileInfo::exists(young));
    QVERIFY(QFileInfo::exists(foreign));
    QVERIFY(QFileInfo::exists(nested));
    QVERIFY(QFileInfo(media + QStringLiteral("link.jpg")).isSymLink());
    QVERIFY(QFileInfo::exists(outside));
}

void TestBotManager::healthCheckCleanupsAreAnIntervalApart()
{
    FakeBotApiServer server;
    BotEnvironment environment = quickEnvironment(server.url());
    environment.timings.healthCheckInterval = 40ms;
    environment.timings.tempCleanupInterval = 600ms;
    const QString project = newProject();
    const QString media = project + QStringLiteral("/.telegram-images/");
    Bot bot(project, server.token(), QString::number(allowedUser), environment);
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(bot.start());

    // Files old enough to go appear after the clean-up at start; only the
    // health check removes them, and not more often than the interval.
    QList<qint64> removedAt;
    for (int round = 0; round < 2; ++round) {
        const QString file = _home.writeFile(media + QStringLiteral("photo_1700000000000_%1.jpg").arg(round), "x");
        setAge(file, 25h);
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(file); }, 3000));
        removedAt << sinceStart.elapsed();
    }
    QVERIFY2(removedAt[0] >= 590, qPrintable(QString::number(removedAt[0])));
    QVERIFY2(removedAt[1] - removedAt[0] >= 580, qPrintable(QString::number(removedAt[1] - removedAt[0])));
}

void TestBotManager::tokenAppearsNowhere()
{
    const QString token = QStringLiteral("5550001:AAH-the_real-SECRET_value");
    const QByteArray encoded = QUrl::toPercentEncoding(token);
    QStringList lines;

    // An unreachable server, a revoked token during polling, a hanging health check.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    Bot unreachable(newProject(), token, QString::number(allowedUser),
                    quickEnvironment(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort))));
    QVERIFY(unreachable.start()); // polling keeps trying, and logs why
    QTest::qWait(200);
    unreachable.stop();
    lines << unreachable.lines;

    FakeBotApiServer server(token);
    BotEnvironment environment = quickEnvironment(server.url());
    environment.timings.healthCheckInterval = 150ms;
    environment.timings.healthCheckTimeout = 100ms;
    Bot bot(newProject(), token, QString::number(allowedUser), environment);
    QVERIFY(bot.start());
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));
    server.injectFault(QStringLiteral("getUpdates"), Fault::dropConnection(), 3);
    server.injectFault(QStringLiteral("getMe"), Fault::hang());
    QVERIFY(bot.waitForLine(QStringLiteral("Reconnected")));
    server.setToken(QStringLiteral("5550001:other"));
    QVERIFY(QTest::qWaitFor([&] { return !bot.manager->isRunning(); }, 5000));
    lines << bot.lines;

    for (const QString &line : lines)
        QVERIFY2(!line.contains(token) && !line.contains(QString::fromLatin1(encoded)), qPrintable(line));
    const QByteArray log = readAll(LogService::instance().logPath());
    QVERIFY(log.contains("Health check failed"));
    QVERIFY(!log.contains(token.toUtf8()));
    QVERIFY(!log.contains(encoded));
    QVERIFY(!log.toLower().contains(encoded.toLower()));
}

QTEST_GUILESS_MAIN(TestBotManager)
#include "tst_botmanager.moc"
