// Waking up: a heartbeat that comes far later than asked, or the network's
// return, makes a running bot drop its hanging long poll and poll again at
// once, and an answer the outage held back goes out at once, said to be late.

#include "support/AsyncTest.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/QuickBotEnvironment.h"
#include "support/TestHome.h"
#include "network/WakeWatch.h"
#include "telegram/AnswerOutbox.h"
#include "telegram/TelegramBotService.h"

#include <QDir>
#include <QtTest>

using namespace std::chrono_literals;
using Fault = FakeBotApiServer::Fault;
using Script = FakeClaudeScript;
using json = nlohmann::json;

namespace {

constexpr qint64 chat = 1609506098; // the fake server's default sender, in their private chat

// A wall clock the test can move on, as sleep moves the real one.
struct MovableClock
{
    qint64 offset = 0;
    std::function<qint64()> clock() { return [this] { return QDateTime::currentMSecsSinceEpoch() + offset; }; }
};

} // namespace

class TestWakeUp : public QObject
{
    Q_OBJECT
    TestHome _home;

private slots:
    void initTestCase() { _home.installFakeClaude(); }
    void heartbeatTellsSleep_data();
    void heartbeatTellsSleep();
    void wakePollsAgainAtOnce_data();
    void wakePollsAgainAtOnce();
    void heldBackAnswerGoesOutLateOnWake_data();
    void heldBackAnswerGoesOutLateOnWake();
};

void TestWakeUp::heartbeatTellsSleep_data()
{
    QTest::addColumn<qint64>("jumpMs"); // how far the wall clock moves on between two beats
    QTest::addColumn<bool>("woke");
    QTest::newRow("beats on time") << qint64(0) << false;
    QTest::newRow("a little late") << qint64(500) << false;
    QTest::newRow("the machine slept an hour") << qint64(3600 * 1000) << true;
}

void TestWakeUp::heartbeatTellsSleep()
{
    QFETCH(qint64, jumpMs);
    QFETCH(bool, woke);
    MovableClock clock;
    auto network = std::make_shared<NetworkReturn>();
    WakeWatch watch(WakeWatch::Heartbeat{20ms, 2s, clock.clock()}, network);
    QSignalSpy wakes(&watch, &WakeWatch::woke);
    QTest::qWait(100);
    clock.offset += jumpMs;
    QTest::qWait(200);
    QCOMPARE(wakes.count(), woke ? 1 : 0);
    // The network's return is a wake too.
    emit network->cameBack();
    QCOMPARE(wakes.count(), woke ? 2 : 1);
}

void TestWakeUp::wakePollsAgainAtOnce_data()
{
    QTest::addColumn<bool>("networkReturn"); // else the machine slept
    QTest::newRow("the machine woke") << false;
    QTest::newRow("the network came back") << true;
}

void TestWakeUp::wakePollsAgainAtOnce()
{
    QFETCH(bool, networkReturn);
    Script claude;
    claude.setInteractive(json::array({json::array({Script::echoPrompt()})}));
    FakeBotApiServer server;
    MovableClock clock;
    auto network = std::make_shared<NetworkReturn>();
    BotEnvironment environment = quickBotEnvironment(server.url());
    // A long poll of a minute whose connection died in the sleep: it would
    // hold the message back until its limit.
    environment.telegramOptions.pollTimeoutSeconds = 60;
    environment.wake = std::make_shared<WakeWatch>(WakeWatch::Heartbeat{50ms, 2s, clock.clock()}, network);
    server.injectFault(QStringLiteral("getUpdates"), Fault::hang());
    const QString project = _home.filePath(QStringLiteral("wake-project"));
    QDir().mkpath(project);
    TelegramBotService service({chat}, FakeBotApiServer::defaultToken, {}, {}, project, true, environment);
    QVERIFY(AsyncTest::settle(service.start()).value.value_or(false));
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));
    const int getMeBefore = server.callCount(QStringLiteral("getMe"));

    server.pushMessage(FakeBotApiServer::textMessage(chat, QStringLiteral("are you there?")));
    QTest::qWait(300);
    QCOMPARE(server.callCount(QStringLiteral("sendMessage")), 0);

    if (networkReturn)
        emit network->cameBack();
    else
        clock.offset += 3600 * 1000;
    // Handled within 5 s of the wake (the long poll would have held it for a minute).
    const auto answered = [&] {
        const QList<FakeBotApiServer::Call> calls = server.calls(QStringLiteral("sendMessage"));
        return std::any_of(calls.begin(), calls.end(),
                           [](const auto &call) { return call.str("text") == QStringLiteral("are you there?"); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 5000);
    // And the health check ran.
    QVERIFY(server.callCount(QStringLiteral("getMe")) > getMeBefore);
    (void)AsyncTest::settle(service.stop());
}

void TestWakeUp::heldBackAnswerGoesOutLateOnWake_data()
{
    QTest::addColumn<bool>("givenUp"); // the answer's limit passed before the network returned
    QTest::newRow("waiting out a back-off") << false;
    QTest::newRow("given up after the answer's limit") << true;
}

void TestWakeUp::heldBackAnswerGoesOutLateOnWake()
{
    QFETCH(bool, givenUp);
    Script claude;
    // Slow enough for the network to go first.
    claude.setInteractive(json::array(
        {json::array({Script::sleepMs(1000), Script::event(Script::result(QStringLiteral("The late answer")))})}));
    FakeBotApiServer server;
    auto network = std::make_shared<NetworkReturn>();
    BotEnvironment environment = quickBotEnvironment(server.url());
    // After a failed send, the answer would wait a minute before its next try.
    environment.telegramOptions.initialBackoff = 60s;
    environment.telegramOptions.maxBackoff = 60s;
    environment.telegramOptions.sendAttempts = 1;
    if (givenUp) {
        environment.telegramOptions.initialBackoff = 50ms;
        environment.telegramOptions.maxBackoff = 50ms;
        environment.timings.answerRetryLimit = 300ms;
    }
    environment.wake = std::make_shared<WakeWatch>(WakeWatch::Heartbeat{1h, 1h, {}}, network);
    environment.projectDataFolder = _home.filePath(QStringLiteral("data/late"));
    const QString project = _home.filePath(QStringLiteral("late-project"));
    QDir().mkpath(project);
    QStringList lines;
    TelegramBotService service({chat}, FakeBotApiServer::defaultToken, [&lines](const QString &line) { lines << line; },
                               {}, project, true, environment);
    QVERIFY(AsyncTest::settle(service.start()).value.value_or(false));
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));

    server.pushMessage(FakeBotApiServer::textMessage(chat, QStringLiteral("hello")));
    QVERIFY(server.waitForCall(QStringLiteral("sendMessage"))); // "Thinking..."
    // Telegram's side of the outage (a dropped connection may be sent again by Qt itself).
    server.injectFault(QStringLiteral("sendMessage"), Fault::serverError(502), -1);
    const QString readyBefore = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    const auto attempts = [&] {
        int count = 0;
        for (const auto &call : server.calls(QStringLiteral("sendMessage")))
            count += call.str("text") == QStringLiteral("The late answer") ? 1 : 0;
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(attempts() >= 1, 8000);
    if (givenUp)
        QTRY_VERIFY(lines.contains(QStringLiteral("Answer not delivered: The late answer")));
    const QString readyAfter = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    QVERIFY(service.outbox().hasPending());

    server.clearFaults();
    const int before = attempts();
    emit network->cameBack();
    QTRY_COMPARE_WITH_TIMEOUT(attempts(), before + 1, 5000);
    QStringList delivered;
    for (const auto &call : server.calls(QStringLiteral("sendMessage"))) {
        if (call.sentMessageId != 0)
            delivered << call.str("text");
    }
    QVERIFY2(delivered.size() == 3, qPrintable(delivered.join(QLatin1Char('|'))));
    QVERIFY2(delivered.at(1) == QStringLiteral("Delivered late: the answer was ready at ") + readyBefore
                 || delivered.at(1) == QStringLiteral("Delivered late: the answer was ready at ") + readyAfter,
             qPrintable(delivered.at(1)));
    QCOMPARE(delivered.at(2), QStringLiteral("The late answer"));
    QTRY_VERIFY(!service.outbox().hasPending());
    (void)AsyncTest::settle(service.stop());
}

QTEST_GUILESS_MAIN(TestWakeUp)
#include "tst_wakeup.moc"
