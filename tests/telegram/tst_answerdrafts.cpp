// Answers that stream into a message draft, and Telegram's Stop button: a real
// TelegramBotService polling the fake Bot API server, running the fake claude,
// which writes its text as partial messages.

#include "support/AsyncTest.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/QuickBotEnvironment.h"
#include "support/TestHome.h"
#include "claude/SessionId.h"
#include "logging/LogService.h"
#include "telegram/ChatStates.h"
#include "telegram/TelegramBotService.h"

#include <QDir>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using json = nlohmann::json;
using Script = FakeClaudeScript;
using Call = FakeBotApiServer::Call;

Q_DECLARE_METATYPE(FakeTelegramUser)

namespace {

constexpr qint64 allowedUser = 1609506098; // the default sender of the fake server's messages
constexpr qint64 privateChat = allowedUser;
constexpr qint64 groupChat = -1001234567890;
const FakeTelegramUser stranger{4242, QStringLiteral("Eve"), QStringLiteral("eve"), false};

const QString draftMethod = QStringLiteral("sendMessageDraft");
const QString sendMessage = QStringLiteral("sendMessage");

// A started bot of a project of its own in home.
struct DraftBot
{
    explicit DraftBot(const TestHome &home, bool formattedAnswers = false) : server(FakeBotApiServer::defaultToken)
    {
        static int projects = 0;
        const QString projectPath = home.filePath(QStringLiteral("projects/p%1").arg(++projects));
        QDir().mkpath(projectPath);
        BotEnvironment environment = quickBotEnvironment(server.url());
        environment.timings.statusSendWait = 300ms;
        if (formattedAnswers)
            environment.formattedAnswers = [] { return true; };
        service = std::make_unique<TelegramBotService>(
            QList<qint64>{allowedUser}, FakeBotApiServer::defaultToken, [this](const QString &line) { lines << line; },
            [] {}, projectPath, true, environment);
        started = AsyncTest::settle(service->start()).value.value_or(false);
        started = started && server.waitForCall(QStringLiteral("getUpdates"));
    }
    ~DraftBot()
    {
        (void)AsyncTest::settle(service->stop());
        service.reset();
    }

    void send(qint64 chatId, const QString &text) { server.pushMessage(FakeBotApiServer::textMessage(chatId, text)); }
    QList<Call> drafts() const { return server.calls(draftMethod); }
    QStringList texts(qint64 chatId) const { return server.sentTexts(chatId); }
    bool waitForText(qint64 chatId, const QString &text, int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] { return texts(chatId).contains(text); }, timeoutMs);
    }
    bool waitUntilIdle(int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] { return !service->chats().isBusy(); }, timeoutMs);
    }
    int serialOf(const QString &method, const QString &text) const
    {
        for (const Call &call : server.calls(method)) {
            if (call.str("text") == text)
                return call.serial;
        }
        return -1;
    }

    FakeBotApiServer server;
    QStringList lines;
    std::unique_ptr<TelegramBotService> service;
    bool started = false;
};

const QString slowAnswer = QStringLiteral("Step one: read the files. Step two: change them. Step three: run the "
                                          "tests and report back what they said.");

} // namespace

class TestAnswerDrafts : public QObject
{
    Q_OBJECT
    TestHome _home;

private slots:
    void initTestCase();
    void draftGrowsAsTheAnswerIsWritten_data();
    void draftGrowsAsTheAnswerIsWritten();
    void longDraftShowsItsEnd();
    void formattedDraftCarriesTheAnswersEntities();
    void chatsThatTakeNoDraftsGetNone_data();
    void chatsThatTakeNoDraftsGetNone();
    void stopButtonActsAsCancel();
    void otherStopsAreIgnored_data();
    void otherStopsAreIgnored();
};

void TestAnswerDrafts::initTestCase()
{
    _home.installFakeClaude();
    const auto init = AsyncTest::settle(LogService::instance().init());
    QVERIFY2(init.succeeded(), qPrintable(init.error));
}

void TestAnswerDrafts::draftGrowsAsTheAnswerIsWritten_data()
{
    QTest::addColumn<bool>("oneShot");
    QTest::addColumn<int>("rateLimitSeconds"); // the first draft's 429; 0: none
    QTest::newRow("the chat's interactive process") << false << 0;
    QTest::newRow("a one-shot run of the chosen session") << true << 0;
    QTest::newRow("rate limited: waits as asked, the turn goes on") << false << 2;
}

void TestAnswerDrafts::draftGrowsAsTheAnswerIsWritten()
{
    QFETCH(bool, oneShot);
    QFETCH(int, rateLimitSeconds);

    // About 2.4 seconds of writing, 6 characters every 150 ms.
    const json slowTurn = json::array({Script::writeText(slowAnswer, 6, 150), Script::finish(slowAnswer)});
    Script claude;
    if (oneShot)
        claude.setOneShot(slowTurn);
    else
        claude.setInteractive(json::array({slowTurn, json::array({Script::writeText(QStringLiteral("Second."), 100),
                                                                  Script::sleepMs(300),
                                                                  Script::finish(QStringLiteral("Second."))})}));
    DraftBot bot(_home);
    QVERIFY(bot.started);
    if (oneShot)
        bot.service->chats().selectSession(privateChat, *SessionId::parse(QStringLiteral("40e7b02d-c0f9-4876-9010-f514d4eb0603")));
    if (rateLimitSeconds > 0)
        bot.server.injectFault(draftMethod, FakeBotApiServer::Fault::tooManyRequests(rateLimitSeconds));

    bot.send(privateChat, QStringLiteral("Do the steps"));
    QVERIFY(bot.waitForText(privateChat, slowAnswer));
    QVERIFY(bot.waitUntilIdle());
    QTest::qWait(1200); // a draft due after the answer would come by now

    // The answer is sent as it was before drafts, after the last of them.
    QCOMPARE(bot.texts(privateChat), (QStringList{QStringLiteral("Thinking..."), slowAnswer}));
    const QList<Call> drafts = bot.drafts();
    QVERIFY2(drafts.size() >= 2, qPrintable(QString::number(drafts.size())));
    QVERIFY(drafts.last().serial < bot.serialOf(sendMessage, slowAnswer));

    // One draft of the turn, growing with the text, never faster than once a second
    // (or than the 429 asked).
    const qint64 draftId = drafts.first().integer("draft_id");
    QVERIFY(draftId != 0);
    for (qsizetype i = 0; i < drafts.size(); ++i) {
        const Call &draft = drafts[i];
        QCOMPARE(draft.integer("chat_id"), privateChat);
        QCOMPARE(draft.integer("draft_id"), draftId);
        QCOMPARE(draft.params.value("can_stop", false), true);
        QCOMPARE(draft.params.value("keep_on_stop", false), true);
        const QString text = draft.str("text");
        QVERIFY2(slowAnswer.startsWith(text) && !text.isEmpty(), qPrintable(text));
        if (i == 0)
            continue;
        QVERIFY(text.size() > drafts[i - 1].str("text").size());
        const qint64 gap = draft.atMs - drafts[i - 1].atMs;
        const qint64 least = i == 1 && rateLimitSeconds > 0 ? rateLimitSeconds * 1000 : 1000;
        QVERIFY2(gap >= least - 30, qPrintable(QStringLiteral("%1 ms after the one before").arg(gap)));
    }

    if (oneShot)
        return;
    // The next turn has a draft of its own.
    bot.send(privateChat, QStringLiteral("And now?"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Second.")));
    QVERIFY(bot.waitUntilIdle());
    const Call last = bot.drafts().last();
    QCOMPARE(last.str("text"), QStringLiteral("Second."));
    QVERIFY(last.integer("draft_id") != 0 && last.integer("draft_id") != draftId);
}

void TestAnswerDrafts::longDraftShowsItsEnd()
{
    // Two deltas of 2,500 characters: the second draft holds all 5,000, of which
    // the chat is shown the last 4,096, never split inside a surrogate pair.
    QString answer;
    for (int i = 0; answer.size() < 5000; ++i)
        answer += QStringLiteral("line %1 😀\n").arg(i);
    answer.truncate(5000);
    if (answer.back().isHighSurrogate())
        answer.chop(1);
    Script claude;
    claude.setInteractive(json::array({json::array({Script::writeText(answer, 2500, 300), Script::sleepMs(1300),
                                                    Script::finish(answer)})}));
    DraftBot bot(_home);
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("A long one"));
    QVERIFY(bot.waitUntilIdle());
    QVERIFY(QTest::qWaitFor([&] { return bot.texts(privateChat).size() >= 3; }, 5000)); // the answer in two pieces
    const QList<Call> drafts = bot.drafts();
    QCOMPARE(drafts.size(), 2);
    QVERIFY(answer.startsWith(drafts[0].str("text")) && drafts[0].str("text").size() < 4096);
    QString end = answer.right(4096);
    if (end.front().isLowSurrogate())
        end.remove(0, 1);
    QCOMPARE(drafts[1].str("text"), end);
}

void TestAnswerDrafts::formattedDraftCarriesTheAnswersEntities()
{
    const QString answer = QStringLiteral("Use **this**:\n```sh\nmake all\n```");
    Script claude;
    claude.setInteractive(json::array({json::array({Script::writeText(answer, int(answer.size()), 300),
                                                    Script::sleepMs(1300), Script::finish(answer)})}));
    DraftBot bot(_home, true);
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("How?"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Use this:\nmake all")));
    const QList<Call> drafts = bot.drafts();
    QVERIFY(!drafts.isEmpty());
    // The draft shows what the answer will: the same text, the same entities.
    const QString entities = QStringLiteral(
        R"([{"length":4,"offset":4,"type":"bold"},{"language":"sh","length":8,"offset":10,"type":"pre"}])");
    QCOMPARE(drafts.last().str("text"), QStringLiteral("Use this:\nmake all"));
    QCOMPARE(drafts.last().str("entities"), entities);
    for (const Call &call : bot.server.calls(sendMessage)) {
        if (call.str("text") == QLatin1String("Use this:\nmake all"))
            QCOMPARE(call.str("entities"), entities);
    }
}

void TestAnswerDrafts::chatsThatTakeNoDraftsGetNone_data()
{
    QTest::addColumn<qint64>("chatId");
    QTest::addColumn<bool>("serverKnowsDrafts");
    QTest::addColumn<bool>("refused");  // the first draft gets Telegram's 400
    QTest::addColumn<int>("draftCalls"); // over two turns
    QTest::newRow("group chat: never tried") << groupChat << true << false << 0;
    QTest::newRow("server without the method: tried once") << privateChat << false << false << 1;
    QTest::newRow("refused by the server: tried once") << privateChat << true << true << 1;
    QTest::newRow("private chat: one draft per turn") << privateChat << true << false << 2;
}

void TestAnswerDrafts::chatsThatTakeNoDraftsGetNone()
{
    QFETCH(qint64, chatId);
    QFETCH(bool, serverKnowsDrafts);
    QFETCH(bool, refused);
    QFETCH(int, draftCalls);

    Script claude;
    // Each answer written for long enough to get its draft.
    claude.setInteractive(json::array({json::array({Script::writeText(QStringLiteral("First **answer**."), 100),
                                                    Script::sleepMs(300),
                                                    Script::finish(QStringLiteral("First **answer**."))}),
                                       json::array({Script::writeText(QStringLiteral("Second answer."), 100),
                                                    Script::sleepMs(1200),
                                                    Script::finish(QStringLiteral("Second answer."))})}));
    DraftBot bot(_home);
    QVERIFY(bot.started);
    bot.server.setKnowsDrafts(serverKnowsDrafts);
    if (refused)
        bot.server.injectFault(draftMethod, FakeBotApiServer::Fault::rawAnswer(
                                                400, R"({"ok":false,"error_code":400,"description":"Bad Request: TEXTDRAFT_PEER_INVALID"})"));

    bot.send(chatId, QStringLiteral("one"));
    QVERIFY(bot.waitForText(chatId, QStringLiteral("First answer.")));
    QVERIFY(bot.waitUntilIdle());
    bot.send(chatId, QStringLiteral("two"));
    QVERIFY(bot.waitForText(chatId, QStringLiteral("Second answer.")));
    QVERIFY(bot.waitUntilIdle());

    QCOMPARE(bot.drafts().size(), draftCalls);
    // The answers go as they did before drafts, whatever became of them.
    QCOMPARE(bot.texts(chatId), (QStringList{QStringLiteral("Thinking..."), QStringLiteral("First answer."),
                                            QStringLiteral("Thinking..."), QStringLiteral("Second answer.")}));
}

void TestAnswerDrafts::stopButtonActsAsCancel()
{
    Script claude;
    claude.setInteractive(json::array({json::array({Script::writeText(slowAnswer + slowAnswer, 6, 150),
                                                    Script::finish(QStringLiteral("never"))}),
                                       json::array({Script::writeText(QStringLiteral("Still here."), 100),
                                                    Script::finish(QStringLiteral("Still here."))})}));
    DraftBot bot(_home);
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("Tell me everything"));
    QVERIFY(QTest::qWaitFor([&] { return !bot.drafts().isEmpty(); }, 5000));
    const qint64 draftId = bot.drafts().first().integer("draft_id");
    bot.server.pushStoppedMessageGeneration(privateChat, draftId);
    QVERIFY(bot.waitUntilIdle());
    const int draftsAtTheEnd = int(bot.drafts().size());
    QTest::qWait(1200);

    // Interrupted on the control channel, the status message taken down, no
    // answer (nor the partial text), and no draft after the stop.
    QCOMPARE(claude.logged("interrupt").size(), 1);
    QCOMPARE(QString::fromStdString(claude.logged("interrupt").first().value("during", std::string())),
             QStringLiteral("turn"));
    const qint64 statusId = bot.server.calls(sendMessage).first().sentMessageId;
    QCOMPARE(bot.server.lastCall(QStringLiteral("deleteMessage")).integer("message_id"), statusId);
    QCOMPARE(bot.texts(privateChat), QStringList{QStringLiteral("Thinking...")});
    QCOMPARE(int(bot.drafts().size()), draftsAtTheEnd);
    const qint64 interruptedUs = claude.entryTimesUs("interrupt").first();
    for (const Call &draft : bot.drafts())
        QVERIFY(draft.atMs * 1000 <= interruptedUs + 50000);
    QVERIFY(bot.lines.contains(QStringLiteral("Stop pressed on the answer being written")));

    // The process and its conversation stay for the next message.
    bot.send(privateChat, QStringLiteral("What now?"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Still here.")));
    QVERIFY(bot.waitUntilIdle());
    QCOMPARE(claude.callCount(), 1);

    // A stop of that turn's draft, once it is over, is no request.
    const int repliesBefore = int(bot.texts(privateChat).size());
    bot.server.pushStoppedMessageGeneration(privateChat, draftId);
    QTest::qWait(300);
    QCOMPARE(int(bot.texts(privateChat).size()), repliesBefore);
    QCOMPARE(claude.logged("interrupt").size(), 1);
}

void TestAnswerDrafts::otherStopsAreIgnored_data()
{
    QTest::addColumn<qint64>("chatId");
    QTest::addColumn<qint64>("draftOffset"); // from the running turn's draft
    QTest::addColumn<FakeTelegramUser>("user");
    QTest::newRow("another draft of the chat") << privateChat << qint64(1) << FakeTelegramUser{};
    QTest::newRow("a stranger's chat") << stranger.id << qint64(0) << stranger;
    QTest::newRow("a group chat") << groupChat << qint64(0) << FakeTelegramUser{};
}

void TestAnswerDrafts::otherStopsAreIgnored()
{
    QFETCH(qint64, chatId);
    QFETCH(qint64, draftOffset);
    QFETCH(FakeTelegramUser, user);

    Script claude;
    claude.setInteractive(json::array({json::array({Script::writeText(slowAnswer, 12, 150), Script::finish(slowAnswer)})}));
    DraftBot bot(_home);
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("Do the steps"));
    QVERIFY(QTest::qWaitFor([&] { return !bot.drafts().isEmpty(); }, 5000));
    bot.server.pushStoppedMessageGeneration(chatId, bot.drafts().first().integer("draft_id") + draftOffset, user);

    QVERIFY(bot.waitForText(privateChat, slowAnswer));
    QVERIFY(bot.waitUntilIdle());
    QCOMPARE(claude.logged("interrupt").size(), 0);
    QCOMPARE(bot.texts(privateChat), (QStringList{QStringLiteral("Thinking..."), slowAnswer}));
    QVERIFY(bot.texts(chatId == privateChat ? groupChat : chatId).isEmpty());
}

QTEST_MAIN(TestAnswerDrafts)
#include "tst_answerdrafts.moc"
