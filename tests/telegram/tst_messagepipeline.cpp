// The message pipeline end to end: a real TelegramBotService polling the fake
// Bot API server over HTTP, running the fake claude as real child processes.

#include "support/QuickBotEnvironment.h"
#include "support/AsyncTest.h"
#include "support/FileContent.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"
#include "async/Async.h"
#include "claude/ClaudeSpawner.h"
#include "claude/SessionFiles.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatStates.h"
#include "telegram/MessagePipeline.h"
#include "claude/InteractiveClaudeSession.h"
#include "logging/LogService.h"
#include "telegram/TelegramBotService.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;
using json = nlohmann::json;
using Script = FakeClaudeScript;

Q_DECLARE_METATYPE(nlohmann::json)
Q_DECLARE_METATYPE(FakeBotApiServer::Fault)

namespace {

constexpr qint64 allowedUser = 1609506098; // the default sender of the fake server's messages
constexpr qint64 privateChat = allowedUser;
constexpr qint64 groupChat = -1001234567890;
const FakeTelegramUser stranger{4242, QStringLiteral("Eve"), QStringLiteral("eve"), false};
const FakeTelegramUser botSender{1276618370, QStringLiteral("test_el_bot"), QStringLiteral("el_mon_test_bot"), true};

const QString sendMessage = QStringLiteral("sendMessage");
const QString keycap = QStringLiteral("\uFE0F\u20E3");

BotEnvironment quickEnvironment(const QUrl &server)
{
    BotEnvironment environment = quickBotEnvironment(server);
    // The product's 4 s typing, 5 s phrases and 3 s activity throttle, 20 times faster.
    environment.timings.typingInterval = 200ms;
    environment.timings.statusPhraseInterval = 250ms;
    environment.timings.statusActivityThrottle = 150ms;
    environment.timings.albumWindow = 25ms;
    environment.timings.statusSendWait = 300ms;
    return environment;
}

bool setAge(const QString &path, std::chrono::seconds age)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
           && file.setFileTime(QDateTime::currentDateTime().addSecs(-age.count()), QFileDevice::FileModificationTime);
}

// A started bot of one project, and what it reported.
struct PipelineBot
{
    explicit PipelineBot(const QString &projectPath, const QString &token = FakeBotApiServer::defaultToken,
                         const std::function<void(BotEnvironment &)> &adjust = {})
        : server(token), projectPath(projectPath)
    {
        BotEnvironment environment = quickEnvironment(server.url());
        if (adjust)
            adjust(environment);
        service = std::make_unique<TelegramBotService>(
            QList<qint64>{allowedUser}, token, [this](const QString &line) { lines << line; }, [] {}, projectPath,
            true, environment);
        started = AsyncTest::settle(service->start()).value.value_or(false);
        started = started && server.waitForCall(QStringLiteral("getUpdates"));
    }
    ~PipelineBot()
    {
        (void)AsyncTest::settle(service->stop());
        service.reset();
    }

    void send(qint64 chatId, const QString &text, const FakeTelegramUser &from = {})
    {
        server.pushMessage(FakeBotApiServer::textMessage(chatId, text, from));
    }
    // Texts sent to chatId, in order.
    QStringList texts(qint64 chatId) const
    {
        QStringList result;
        for (const auto &call : server.calls(sendMessage)) {
            if (call.integer("chat_id") == chatId)
                result << call.str("text");
        }
        return result;
    }
    bool waitForText(qint64 chatId, const QString &text, int timeoutMs = 8000) const
    {
        return QTest::qWaitFor([&] { return texts(chatId).contains(text); }, timeoutMs);
    }
    bool waitForTextStarting(qint64 chatId, const QString &start, int timeoutMs = 8000) const
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString &text : texts(chatId)) {
                    if (text.startsWith(start))
                        return true;
                }
                return false;
            },
            timeoutMs);
    }
    bool waitForLine(const QString &line, int timeoutMs = 8000) const
    {
        return QTest::qWaitFor([&] { return lines.contains(line); }, timeoutMs);
    }
    // Position of the first call of method with text (or any, when text is null).
    qsizetype indexOf(const QString &method, const QString &text = QString()) const
    {
        const auto &all = server.calls();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].method == method && (text.isNull() || all[i].str("text") == text))
                return i;
        }
        return -1;
    }

    FakeBotApiServer server;
    QString projectPath;
    QStringList lines;
    std::unique_ptr<TelegramBotService> service;
    bool started = false;
};

// Interactive turns that answer every prompt with steps.
json turnsOf(json steps)
{
    return json::array({std::move(steps)});
}

// The same for steps written in braces. A json parameter would not do: clang
// reads braces around a single json as a copy of it rather than as a list of
// one, so one step would not make a list of steps.
json turnsOf(std::initializer_list<json> steps)
{
    json list = json::array();
    for (const json &step : steps)
        list.push_back(step);
    return turnsOf(std::move(list));
}

} // namespace

class TestMessagePipeline : public QObject
{
    Q_OBJECT
    TestHome _home; // for the whole run: the log file lives under it
    int _projects = 0;

    QString newProject()
    {
        const QString path = _home.filePath(QStringLiteral("projects/p%1").arg(++_projects));
        QDir().mkpath(path);
        return path;
    }

    static bool isProcessing(const TelegramBotService &service) { return service.chats().isProcessing(); }
    static void chooseSession(TelegramBotService &service, qint64 chatId, const QString &sessionId)
    {
        service.chats().selectSession(chatId, *SessionId::parse(sessionId));
    }
    static QString chosenSession(const TelegramBotService &service, qint64 chatId)
    {
        const std::optional<SessionId> chosen = service.chats().selectedSession(chatId);
        return chosen ? chosen->text() : QString();
    }
    static void pressPickerButton(FakeBotApiServer &server, qint64 chatId, const QString &choice)
    {
        server.pushCallbackQuery(FakeBotApiServer::callbackQuery(chatId, 2746, QStringLiteral("session:") + choice));
    }
    static void promptWithImages(TelegramBotService &service, qint64 chatId, const QString &text,
                                 const QStringList &paths)
    {
        Async::startDetached(service.pipeline()._handleMessageWithImages(chatId, text, paths), QStringLiteral("Media prompt"));
    }
    static void takeClaim(TelegramBotService &service) { QVERIFY(service.chats().claimProcessing()); }

private slots:
    void initTestCase();
    void init();
    void textShowsStatusThenAnswer();
    void replyAddsQuotedContext_data();
    void replyAddsQuotedContext();
    void busyWhileAnyChatsTurnRuns();
    void refusedOrIgnored_data();
    void refusedOrIgnored();
    void pickerListsNewestSessionsAndReplays();
    void pickerChoices_data();
    void pickerChoices();
    void answersAndErrorsAreClassified_data();
    void answersAndErrorsAreClassified();
    void silentRunAnswersWithFreshPlan_data();
    void silentRunAnswersWithFreshPlan();
    void answerImagesGoFirstAndLongAnswersSplit();
    void resultLogSaysWhatHappened_data();
    void resultLogSaysWhatHappened();
    void cancelledRunSendsNoNoOutputNotice_data();
    void cancelledRunSendsNoNoOutputNotice();
    void mediaPromptRunsOneShot();
    void oneShotRunStopsTheIdleInteractiveProcess();
    void answerReadyDuringRestartReachesTheChat();
    void formattedAnswerKeepsCodeBlocksAcrossCuts();
    void refusedFormattingIsSentPlain();
    void answersAreTriedAgainAcrossNetworkFailures_data();
    void answersAreTriedAgainAcrossNetworkFailures();
    void promptRunsWhateverBecomesOfTheStatus_data();
    void promptRunsWhateverBecomesOfTheStatus();
    void slowServerHoldsNothingBack_data();
    void slowServerHoldsNothingBack();
    void failureNoticeIsTriedAgainAndReleasesTheClaim();
};

void TestMessagePipeline::initTestCase()
{
    _home.installFakeClaude();
    const auto init = AsyncTest::settle(LogService::instance().init());
    QVERIFY2(init.succeeded(), qPrintable(init.error));
}

void TestMessagePipeline::init()
{
    // Sessions and plans of the previous test must not show up in this one.
    QDir(_home.filePath(QStringLiteral(".claude"))).removeRecursively();
}

void TestMessagePipeline::textShowsStatusThenAnswer()
{
    Script claude;
    claude.setInteractive(turnsOf({Script::sleepMs(40),
                                   Script::event(Script::assistantToolUse(
                                       QStringLiteral("Read"), {{"file_path", "/work/app/src/main.cpp"}})),
                                   Script::sleepMs(500),
                                   Script::event(Script::assistantToolUse(QStringLiteral("Bash"), {{"command", "ls -la"}})),
                                   Script::sleepMs(500), Script::event(Script::result(QStringLiteral("Done: **all good**")))}));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("List the files"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Done: all good")));

    // typing, "Thinking...", activity edits, the status message deleted, the answer.
    const qsizetype typing = bot.indexOf(QStringLiteral("sendChatAction"));
    const qsizetype thinking = bot.indexOf(sendMessage, QStringLiteral("Thinking..."));
    const qsizetype deletion = bot.indexOf(QStringLiteral("deleteMessage"));
    const qsizetype answer = bot.indexOf(sendMessage, QStringLiteral("Done: all good"));
    QVERIFY(typing >= 0 && typing < thinking);
    // The deletion and the answer go out side by side, neither waiting for the other.
    QVERIFY(thinking < deletion && thinking < answer);
    QCOMPARE(bot.server.calls().at(typing).str("action"), QStringLiteral("typing"));

    QStringList edits;
    for (const auto &call : bot.server.calls(QStringLiteral("editMessageText")))
        edits << call.str("text");
    QCOMPARE(edits, (QStringList{QStringLiteral("💭 Working…\n└ 📖 Reading main.cpp"),
                                 QStringLiteral("💭 Working…\n└ ⚡ Running ls -la")}));
    const qint64 statusId = bot.server.calls().at(deletion).integer("message_id");
    QCOMPARE(bot.server.lastCall(QStringLiteral("editMessageText")).integer("message_id"), statusId);
    QVERIFY2(bot.server.callCount(QStringLiteral("sendChatAction")) >= 3, "the typing timer ticked during the run");
    QCOMPARE(bot.texts(privateChat), (QStringList{QStringLiteral("Thinking..."), QStringLiteral("Done: all good")}));

    QCOMPARE(claude.stdinLines().size(), 1);
    QVERIFY(claude.stdinLines().first().contains(QStringLiteral("List the files")));
    QVERIFY(claude.argv().contains(QStringLiteral("stream-json")));
    QVERIFY(bot.lines.contains(QStringLiteral("Message from @g_booking: \"List the files\"")));
    QVERIFY(bot.lines.contains(QStringLiteral("Using interactive session")));
    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 2000));

    // The typing timer stops with the run.
    const int typingCalls = bot.server.callCount(QStringLiteral("sendChatAction"));
    QTest::qWait(500);
    QCOMPARE(bot.server.callCount(QStringLiteral("sendChatAction")), typingCalls);

    const QByteArray log = readAll(LogService::instance().logPath());
    QVERIFY(log.contains("Message from @g_booking (user 1609506098)"));
    QVERIFY(log.contains("Content: \"List the files\""));
    QVERIFY(log.contains("Turn answered"));
}

void TestMessagePipeline::replyAddsQuotedContext_data()
{
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<bool>("fromBot");
    QTest::addColumn<QString>("expectedPrompt");

    const QString longAnswer = QString(600, QLatin1Char('c'));
    QTest::newRow("600-character bot message") << longAnswer << true
                                               << QStringLiteral("[Replying to Claude: \"") + QString(500, QLatin1Char('c'))
                                                      + QStringLiteral("...\"]\n\nand then?");
    QTest::newRow("short user message") << QStringLiteral("my notes") << false
                                        << QStringLiteral("[Replying to User: \"my notes\"]\n\nand then?");
    // Character 500 is the first half of an emoji: the cut moves before it.
    const QString emoji = QStringLiteral("😀");
    QTest::newRow("cut before an emoji") << QString(499, QLatin1Char('e')) + emoji + QStringLiteral("tail") << true
                                         << QStringLiteral("[Replying to Claude: \"") + QString(499, QLatin1Char('e'))
                                                + QStringLiteral("...\"]\n\nand then?");
    QTest::newRow("empty quoted message") << QString() << true << QStringLiteral("and then?");
}

void TestMessagePipeline::replyAddsQuotedContext()
{
    QFETCH(QString, quoted);
    QFETCH(bool, fromBot);
    QFETCH(QString, expectedPrompt);
    Script claude;
    claude.setInteractive(turnsOf({Script::echoPrompt()}));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);

    json earlier = FakeBotApiServer::textMessage(privateChat, quoted, fromBot ? botSender : FakeTelegramUser{});
    earlier["message_id"] = 2740;
    if (quoted.isEmpty())
        earlier.erase("text");
    bot.server.pushMessage(
        FakeBotApiServer::withReplyTo(FakeBotApiServer::textMessage(privateChat, QStringLiteral("and then?")), earlier));

    QVERIFY(QTest::qWaitFor([&] { return bot.texts(privateChat).size() >= 2; }, 8000));
    QCOMPARE(bot.texts(privateChat).at(1), expectedPrompt);
}

void TestMessagePipeline::busyWhileAnyChatsTurnRuns()
{
    Script claude;
    claude.setInteractive(turnsOf({Script::sleepMs(900), Script::echoPrompt()}));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("first"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Thinking...")));
    bot.send(groupChat, QStringLiteral("from the group"));
    QVERIFY(bot.waitForText(groupChat, BotTexts::busyNotice));
    bot.send(privateChat, QStringLiteral("second"));
    QVERIFY(QTest::qWaitFor([&] { return bot.texts(privateChat).contains(BotTexts::busyNotice); }, 5000));

    QVERIFY(bot.waitForText(privateChat, QStringLiteral("first")));
    QVERIFY(!bot.texts(privateChat).contains(QStringLiteral("second")));
    // Once the turn is over the next message runs (in its own chat's session).
    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 2000));
    bot.send(groupChat, QStringLiteral("group again"));
    QVERIFY(bot.waitForText(groupChat, QStringLiteral("group again")));
    QCOMPARE(claude.callCount(), 2);
}

void TestMessagePipeline::refusedOrIgnored_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fromStranger");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("stranger's text") << QStringLiteral("hello") << true
                                     << QStringList{BotTexts::refusal};
    QTest::newRow("unknown command") << QStringLiteral("/unknown") << false << QStringList{};
    QTest::newRow("stranger's unknown command") << QStringLiteral("/unknown arg") << true << QStringList{};
}

void TestMessagePipeline::refusedOrIgnored()
{
    QFETCH(QString, text);
    QFETCH(bool, fromStranger);
    QFETCH(QStringList, expected);
    Script claude;
    PipelineBot bot(newProject());
    QVERIFY(bot.started);

    bot.send(privateChat, text, fromStranger ? stranger : FakeTelegramUser{});
    if (!expected.isEmpty())
        QVERIFY(bot.waitForText(privateChat, expected.first()));
    QTest::qWait(400);
    QCOMPARE(bot.texts(privateChat), expected);
    QCOMPARE(bot.server.callCount(QStringLiteral("sendChatAction")), 0);
    QCOMPARE(claude.callCount(), 0);
}

namespace {

// A session file of projectPath whose first prompt is prompt, sizeBytes long,
// last changed age ago.
void writeSession(const QString &projectPath, const QString &id, const QString &prompt, qint64 sizeBytes,
                  std::chrono::seconds age)
{
    const QString folder = SessionFiles::sessionFolder(projectPath);
    QDir().mkpath(folder);
    const json first = {{"type", "user"}, {"message", {{"role", "user"}, {"content", prompt.toStdString()}}},
                        {"sessionId", id.toStdString()}};
    QByteArray bytes = QByteArray::fromStdString(first.dump()) + '\n';
    const json filler = {{"type", "assistant"}, {"pad", ""}};
    const QByteArray fillerLine = QByteArray::fromStdString(filler.dump());
    if (bytes.size() + fillerLine.size() + 1 <= sizeBytes) {
        QByteArray pad = fillerLine;
        pad.insert(pad.indexOf("\"\"") + 1, QByteArray(sizeBytes - bytes.size() - fillerLine.size() - 1, 'p'));
        bytes += pad + '\n';
    }
    const QString path = folder + QLatin1Char('/') + id + QStringLiteral(".jsonl");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    QCOMPARE(QFileInfo(path).size(), sizeBytes);
    QVERIFY(setAge(path, age));
}

} // namespace

void TestMessagePipeline::pickerListsNewestSessionsAndReplays()
{
    const QString project = newProject();
    // Six sessions, written in an order unlike their age.
    const QString longPrompt = QStringLiteral("Refactor the parser\nso that it streams") + QString(40, QLatin1Char('!'));
    writeSession(project, QStringLiteral("s-2h"), QStringLiteral("two hours"), 3072, 2h + 5min);
    writeSession(project, QStringLiteral("s-90s"), longPrompt, 1536, 90s);
    writeSession(project, QStringLiteral("s-3d"), QStringLiteral("three days"), 900, 24h * 3 + 1h);
    writeSession(project, QStringLiteral("s-30m"), QStringLiteral("half an hour"), 2559, 30min + 20s);
    writeSession(project, QStringLiteral("s-1d"), QStringLiteral("one day"), 700, 25h);
    writeSession(project, QStringLiteral("s-5h"), QStringLiteral("five hours"), 511, 5h + 5min);

    Script claude;
    claude.setRuns(json::array({
        json{{"interactive", {{"turns", turnsOf({Script::event(Script::result(QStringLiteral("API Error: Prompt is too long")))})}}}},
        json{{"oneShot", json::array({Script::echoPrompt()})}},
    }));
    PipelineBot bot(project);
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("Keep going"));
    QVERIFY(bot.waitForTextStarting(privateChat, QStringLiteral("⚠️ Context is full")));
    const auto picker = bot.server.lastCall(sendMessage);
    const QString expectedText =
        QStringLiteral("⚠️ Context is full. Choose a session:\n\n🆕 Start Fresh - Begin new conversation\n")
        + QStringLiteral("\n1") + keycap + QStringLiteral(" 1m ago • 2KB\n└ \"Refactor the parser so that it streams!!!!!!!!!!!!...\"\n")
        + QStringLiteral("\n2") + keycap + QStringLiteral(" 30m ago • 2KB\n└ \"half an hour\"\n")
        + QStringLiteral("\n3") + keycap + QStringLiteral(" 2h ago • 3KB\n└ \"two hours\"\n")
        + QStringLiteral("\n4") + keycap + QStringLiteral(" 5h ago • 0KB\n└ \"five hours\"");
    QCOMPARE(picker.str("text"), expectedText);
    QVERIFY(!picker.has("parse_mode"));
    const json keyboard = json::parse(picker.str("reply_markup").toStdString())["inline_keyboard"];
    const json expectedKeyboard = json::array({
        json::array({{{"text", "🆕 Start Fresh"}, {"callback_data", "session:new"}}}),
        json::array({{{"text", "1\uFE0F\u20E3 Resume (1m ago)"}, {"callback_data", "session:s-90s"}}}),
        json::array({{{"text", "2\uFE0F\u20E3 Resume (30m ago)"}, {"callback_data", "session:s-30m"}}}),
        json::array({{{"text", "3\uFE0F\u20E3 Resume (2h ago)"}, {"callback_data", "session:s-2h"}}}),
        json::array({{{"text", "4\uFE0F\u20E3 Resume (5h ago)"}, {"callback_data", "session:s-5h"}}}),
    });
    QCOMPARE(QString::fromStdString(keyboard.dump()), QString::fromStdString(expectedKeyboard.dump()));
    QVERIFY(bot.lines.contains(QStringLiteral("Context full, showing session picker")));
    QVERIFY(bot.lines.contains(QStringLiteral("Found 6 sessions")));
    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 2000));

    // The first press replays the held prompt in the chosen session.
    pressPickerButton(bot.server, privateChat, QStringLiteral("s-30m"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Keep going")));
    QCOMPARE(claude.callCount(), 2);
    const QStringList argv = claude.argv(1);
    QCOMPARE(argv.mid(argv.indexOf(QStringLiteral("-r")), 3),
             (QStringList{QStringLiteral("-r"), QStringLiteral("s-30m"), QStringLiteral("-p")}));
    QCOMPARE(chosenSession(*bot.service, privateChat), QStringLiteral("s-30m"));
    for (const char *line : {"Session selected: s-30m", "Stored session selection: s-30m", "Resuming session: s-30m"})
        QVERIFY2(bot.lines.contains(QString::fromUtf8(line)), line);

    // The second press finds nothing held.
    pressPickerButton(bot.server, privateChat, QStringLiteral("s-30m"));
    QVERIFY(bot.waitForText(privateChat, BotTexts::noPendingNotice));
    QTest::qWait(200);
    QCOMPARE(claude.callCount(), 2);

    // Later texts go to the chosen session as one-shot runs.
    bot.send(privateChat, QStringLiteral("And now?"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("And now?")));
    QVERIFY(bot.lines.contains(QStringLiteral("Using selected session: s-30m")));
    QVERIFY(claude.argv(2).contains(QStringLiteral("s-30m")));
}

void TestMessagePipeline::pickerChoices_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("expectedArgs"); // between the fallback model and "--"
    QTest::addColumn<QString>("expectedReply");
    QTest::addColumn<bool>("stillHeld");

    QTest::newRow("start fresh") << QStringLiteral("new") << QStringList{QStringLiteral("-p")}
                                 << QStringLiteral("held prompt") << false;
    // Button data come from outside: only a plain session ID may reach claude.
    QTest::newRow("option as session ID") << QStringLiteral("--help") << QStringList{}
                                          << QStringLiteral("Error: Invalid session ID: --help") << true;
    QTest::newRow("path as session ID") << QStringLiteral("../../etc/passwd") << QStringList{}
                                        << QStringLiteral("Error: Invalid session ID: ../../etc/passwd") << true;
}

void TestMessagePipeline::pickerChoices()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, expectedArgs);
    QFETCH(QString, expectedReply);
    QFETCH(bool, stillHeld);
    Script claude;
    claude.setRuns(json::array({
        json{{"interactive", {{"turns", turnsOf({Script::event(Script::result(QStringLiteral("context window exceeded")))})}}}},
        json{{"oneShot", json::array({Script::echoPrompt()})}},
    }));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(groupChat, QStringLiteral("held prompt"));
    QVERIFY(bot.waitForTextStarting(groupChat, QStringLiteral("⚠️ Context is full")));
    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 2000));
    chooseSession(*bot.service, groupChat, QStringLiteral("old-session")); // chosen earlier

    pressPickerButton(bot.server, groupChat, choice);
    QVERIFY2(bot.waitForText(groupChat, expectedReply), qPrintable(bot.texts(groupChat).join(" | ")));
    QTest::qWait(200);
    const int runs = claude.callCount();
    if (expectedArgs.isEmpty()) {
        QCOMPARE(runs, 1);
        QCOMPARE(chosenSession(*bot.service, groupChat), QStringLiteral("old-session"));
    } else {
        QCOMPARE(runs, 2);
        const QStringList argv = claude.argv(1);
        const qsizetype from = argv.indexOf(QStringLiteral("sonnet")) + 1;
        QCOMPARE(argv.mid(from, argv.indexOf(QStringLiteral("--output-format")) - from), expectedArgs);
        QVERIFY(chosenSession(*bot.service, groupChat).isEmpty());
        QVERIFY(bot.lines.contains(QStringLiteral("Cleared session selection (starting fresh)")));
        QVERIFY(bot.lines.contains(QStringLiteral("Starting fresh session")));
    }

    // A held prompt survives a refused choice; a used one does not.
    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 2000));
    pressPickerButton(bot.server, groupChat, QStringLiteral("new"));
    if (stillHeld)
        QVERIFY(QTest::qWaitFor([&] { return claude.callCount() == runs + 1; }, 5000));
    else
        QVERIFY(bot.waitForText(groupChat, BotTexts::noPendingNotice));
}

void TestMessagePipeline::answersAndErrorsAreClassified_data()
{
    QTest::addColumn<bool>("chosenSession");
    QTest::addColumn<json>("steps");
    QTest::addColumn<QString>("expected"); // a whole text, or the start of the picker
    QTest::addColumn<QString>("logLine");

    const auto answer = [](const char *text) { return json::array({Script::event(Script::result(QString::fromUtf8(text)))}); };
    const auto failure = [](const char *text) {
        return json::array({Script::toStderr(QString::fromUtf8(text)), Script::exitWith(1)});
    };
    const QString picker = QStringLiteral("⚠️ Context is full");
    const QString limit = BotTexts::rateLimitNotice;

    QTest::newRow("interactive answer: prompt too long") << false << answer("Prompt is too long") << picker << QString();
    QTest::newRow("interactive answer: RATE_LIMIT") << false << answer("429 RATE_LIMIT on all models") << limit << QString();
    QTest::newRow("interactive error: rate limit") << false << failure("You hit a Rate Limit") << limit
                                                   << QStringLiteral("Error (interactive): You hit a Rate Limit");
    // The interactive session's errors are not tested for a full context.
    QTest::newRow("interactive error: context limit") << false << failure("context limit reached")
                                                      << QStringLiteral("Error: context limit reached")
                                                      << QStringLiteral("Error (interactive): context limit reached");
    QTest::newRow("session answer: context window") << true << answer("Context window is full") << picker << QString();
    QTest::newRow("session error: prompt is too long") << true << failure("prompt is too long: 210000 tokens")
                                                       << picker
                                                       << QStringLiteral("Error (session): prompt is too long: 210000 tokens");
    QTest::newRow("session error: rate_limit") << true << failure("rate_limit_error") << limit
                                               << QStringLiteral("Error (session): rate_limit_error");
    QTest::newRow("session error: other") << true << failure("boom") << QStringLiteral("Error: boom")
                                          << QStringLiteral("Error (session): boom");
    // A one-shot run cannot ask for approval: the answer says what was refused and how to allow it.
    const auto refused = [](const char *text) {
        return json::array({Script::event(Script::resultWithDenials(
            QString::fromUtf8(text), json::array({Script::denial("Bash", {{"command", "rm x"}}),
                                                  Script::denial("Write", {{"file_path", "/p/a"}})})))});
    };
    const QString note = BotTexts::denialNote({QStringLiteral("Bash"), QStringLiteral("Write")});
    QVERIFY(note.startsWith(QStringLiteral("🔒 Not allowed without your approval: Bash, Write. ")));
    QTest::newRow("session answer: refused tools") << true << refused("Could not do it.")
                                                   << QStringLiteral("Could not do it.\n\n") + note << QString();
    QTest::newRow("session answer: refused tools only") << true << refused("  ") << note << QString();
    QTest::newRow("error naming the bot token") << true << failure("bad 123456789:AAHfake-Token_for_tests0123456789 seen")
                                                << QStringLiteral("Error: bad <bot-token> seen")
                                                << QStringLiteral("Error (session): bad <bot-token> seen");
}

void TestMessagePipeline::answersAndErrorsAreClassified()
{
    QFETCH(bool, chosenSession);
    QFETCH(json, steps);
    QFETCH(QString, expected);
    QFETCH(QString, logLine);
    Script claude;
    if (chosenSession)
        claude.setOneShot(steps);
    else
        claude.setInteractive(turnsOf(steps));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);
    if (chosenSession)
        TestMessagePipeline::chooseSession(*bot.service, privateChat, QStringLiteral("abc-123"));

    bot.send(privateChat, QStringLiteral("do it"));
    QVERIFY2(bot.waitForTextStarting(privateChat, expected), qPrintable(bot.texts(privateChat).join(" | ")));
    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 3000));
    QTest::qWait(100);
    // The answer or error was all: no no-output notice, the status message gone.
    QCOMPARE(bot.texts(privateChat).size(), 2);
    // The notice does not wait for "Thinking..." to come back; its deletion does.
    QTRY_COMPARE(bot.server.callCount(QStringLiteral("deleteMessage")), 1);
    if (!logLine.isEmpty()) {
        const QByteArray log = readAll(LogService::instance().logPath());
        QVERIFY2(log.contains(logLine.toUtf8()), qPrintable(logLine));
    }
    for (const QString &text : bot.texts(privateChat))
        QVERIFY(!text.contains(bot.server.token()));
    for (const QString &line : std::as_const(bot.lines))
        QVERIFY(!line.contains(bot.server.token()));
    QVERIFY(!readAll(LogService::instance().logPath()).contains(bot.server.token().toUtf8()));
}

void TestMessagePipeline::silentRunAnswersWithFreshPlan_data()
{
    QTest::addColumn<QString>("planName");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("olderBeside"); // another plan, 5 s older
    QTest::addColumn<QString>("expected");
    const QString plan = QStringLiteral("📋 Claude created a plan:\n\n# Plan\n\n1. Do the thing");
    const QString notice = BotTexts::noOutputNotice;
    QTest::newRow("plan written 30 s ago") << QStringLiteral("happy-plan.md") << 30 << true << plan;
    QTest::newRow("plan written 59 s ago") << QStringLiteral("happy-plan.md") << 59 << false << plan;
    QTest::newRow("plan written 120 s ago") << QStringLiteral("old-plan.md") << 120 << true << notice;
    QTest::newRow("not a .md file") << QStringLiteral("plan.MD") << 10 << false << notice;
    QTest::newRow("no plans folder") << QString() << 0 << false << notice;
}

void TestMessagePipeline::silentRunAnswersWithFreshPlan()
{
    QFETCH(QString, planName);
    QFETCH(int, ageSeconds);
    QFETCH(bool, olderBeside);
    QFETCH(QString, expected);
    if (!planName.isEmpty()) {
        const QString path =
            _home.writeFile(QStringLiteral(".claude/plans/") + planName, "# Plan\n\n1. **Do** the thing");
        QVERIFY(setAge(path, std::chrono::seconds(ageSeconds)));
    }
    if (olderBeside) {
        const QString older = _home.writeFile(QStringLiteral(".claude/plans/a-older.md"), "# Older plan");
        QVERIFY(setAge(older, std::chrono::seconds(ageSeconds + 5)));
    }
    Script claude;
    claude.setInteractive(turnsOf({Script::event(Script::resultWithoutText())}));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("plan it"));
    QVERIFY2(bot.waitForText(privateChat, expected), qPrintable(bot.texts(privateChat).join(" | ")));
    QCOMPARE(bot.texts(privateChat).size(), 2);
    // The notice does not wait for "Thinking..." to come back; its deletion does.
    QTRY_COMPARE(bot.server.callCount(QStringLiteral("deleteMessage")), 1);
    QCOMPARE(bot.lines.contains(QStringLiteral("Detected plan file: happy-plan.md")), expected.startsWith(QStringLiteral("📋")));
}

void TestMessagePipeline::answerImagesGoFirstAndLongAnswersSplit()
{
    const QString image = _home.writeFile(QStringLiteral("shots/shot.PNG"), QByteArray("\x89PNG fake", 9));
    const QString missing = _home.filePath(QStringLiteral("shots/missing.png"));
    const QString answer = QStringLiteral("Saved ") + image + QStringLiteral(" (not ") + missing + QStringLiteral(")\n")
                           + QString(3990 - 14 - image.size() - missing.size(), QLatin1Char('a'))
                           + QStringLiteral("\n") + QString(5009, QLatin1Char('b'));
    QCOMPARE(answer.indexOf(QLatin1Char('\n'), image.size() + missing.size() + 14), 3990);
    Script claude;
    claude.setInteractive(turnsOf({Script::event(Script::result(answer))}));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("screenshot please"));
    QVERIFY(QTest::qWaitFor([&] { return bot.texts(privateChat).size() == 4; }, 8000));
    const QStringList texts = bot.texts(privateChat);
    QCOMPARE(texts.at(1).size(), 3990);
    QCOMPARE(texts.at(1), answer.left(3990));
    QCOMPARE(texts.at(2), QString(4000, QLatin1Char('b')));
    QCOMPARE(texts.at(3), QString(1009, QLatin1Char('b')));

    // The one existing image went up before the text.
    QCOMPARE(bot.server.callCount(QStringLiteral("sendPhoto")), 1);
    const auto photo = bot.server.lastCall(QStringLiteral("sendPhoto"));
    QCOMPARE(photo.files.size(), 1);
    QCOMPARE(photo.files.first().bytes, QByteArray("\x89PNG fake", 9));
    QVERIFY(bot.indexOf(QStringLiteral("sendPhoto")) < bot.indexOf(sendMessage, texts.at(1)));
    QVERIFY(bot.lines.contains(QStringLiteral("Sending image to Telegram: ") + image));
}

void TestMessagePipeline::resultLogSaysWhatHappened_data()
{
    QTest::addColumn<bool>("chosenSession");
    QTest::addColumn<json>("steps"); // null: claude works until /cancel stops it
    QTest::addColumn<QStringList>("logged"); // the run's lines in the log file, tag "Claude", in order

    const auto answer = json::array({Script::event(Script::result(QStringLiteral("Done: **all good**\nThree files changed.")))});
    const auto failure = json::array({Script::toStderr(QStringLiteral("boom")), Script::exitWith(1)});
    const auto silent = json::array({Script::event(Script::resultWithoutText())});
    const QString prompt = QStringLiteral("Prompt: \"do it\"");
    const QString preview = QStringLiteral("Output preview: \"Done: **all good**\"");

    QTest::newRow("interactive: answered") << false << answer << QStringList{"Turn answered", prompt, preview};
    QTest::newRow("interactive: failed") << false << failure << QStringList{"Turn failed: boom", prompt};
    QTest::newRow("interactive: no output")
        << false << silent << QStringList{"Turn ended without output", prompt, "Output preview: no output"};
    QTest::newRow("interactive: cancelled") << false << json() << QStringList{"Turn cancelled", prompt};
    QTest::newRow("chosen session: answered")
        << true << answer << QStringList{"Completed successfully (exit 0)", prompt, preview, "Session: abc-123"};
    QTest::newRow("chosen session: failed") << true << failure
                                            << QStringList{"Failed with exit code 1: boom", prompt, "Session: abc-123"};
    QTest::newRow("chosen session: cancelled") << true << json() << QStringList{"Cancelled (exit 143)", prompt, "Session: abc-123"};
}

void TestMessagePipeline::resultLogSaysWhatHappened()
{
    QFETCH(bool, chosenSession);
    QFETCH(json, steps);
    QFETCH(QStringList, logged);
    Script claude;
    const json run = steps.is_null() ? json::array({Script::hang()}) : steps;
    if (chosenSession)
        claude.setOneShot(run);
    else
        claude.setInteractive(turnsOf(run));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);
    if (chosenSession)
        TestMessagePipeline::chooseSession(*bot.service, privateChat, QStringLiteral("abc-123"));
    const QString logPath = LogService::instance().logPath();
    const qint64 logged0 = QFileInfo(logPath).size();

    bot.send(privateChat, QStringLiteral("do it"));
    if (steps.is_null()) {
        QVERIFY(QTest::qWaitFor([&] { return claude.callCount() == 1 && (chosenSession || claude.stdinLines().size() == 1); },
                                5000));
        bot.send(privateChat, QStringLiteral("/cancel"));
    }
    QVERIFY(QTest::qWaitFor([&] { return bot.texts(privateChat).size() >= 2 && !isProcessing(*bot.service); }, 5000));

    // The run's own lines, without their time, level and tag.
    const auto claudeLines = [&] {
        QStringList lines;
        const QByteArray tail = readAll(logPath).mid(logged0);
        for (const QByteArray &line : tail.split('\n')) {
            const qsizetype tag = line.indexOf(" Claude ");
            if (tag >= 0)
                lines << QString::fromUtf8(line.mid(tag + 8)).trimmed();
        }
        return lines.filter(QRegularExpression(QStringLiteral("^(Turn|Completed|Failed|Cancelled|Process|Prompt|Output|Session:)")));
    };
    QTRY_COMPARE(claudeLines(), logged);
}

void TestMessagePipeline::cancelledRunSendsNoNoOutputNotice_data()
{
    QTest::addColumn<bool>("chosenSession");
    QTest::addColumn<json>("work"); // what claude does until /cancel stops it
    const json silent = json::array({Script::hang()});
    // What a run had said before /cancel is not an answer: "Cancelled" is.
    const json begun = json::array({Script::event(Script::assistantText(QStringLiteral("Let me look"))), Script::hang()});
    QTest::newRow("interactive turn") << false << silent;
    QTest::newRow("interactive turn that had begun") << false << begun;
    QTest::newRow("chosen-session run") << true << silent;
    QTest::newRow("chosen-session run that had begun") << true << begun;
}

void TestMessagePipeline::cancelledRunSendsNoNoOutputNotice()
{
    QFETCH(bool, chosenSession);
    QFETCH(json, work);
    Script claude;
    claude.setRuns(json::array({
        // The interrupted process stays and takes the next message.
        json{{"oneShot", work},
             {"interactive", {{"turns", json::array({work, json::array({Script::echoPrompt()})})}}}},
        json{{"oneShot", json::array({Script::echoPrompt()})}},
    }));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);
    if (chosenSession)
        TestMessagePipeline::chooseSession(*bot.service, privateChat, QStringLiteral("abc-123"));

    bot.send(privateChat, QStringLiteral("long job"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Thinking...")));
    // Cancelled once claude has the prompt (the interactive one reads it from its input).
    QVERIFY(QTest::qWaitFor([&] { return claude.callCount() == 1 && (chosenSession || claude.stdinLines().size() == 1); },
                            5000));
    bot.send(privateChat, QStringLiteral("/cancel"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Cancelled current operation.")));

    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 5000));
    if (chosenSession)
        QVERIFY(bot.waitForLine(QStringLiteral("Claude exited with code 143")));
    QTest::qWait(300);
    QCOMPARE(bot.texts(privateChat), (QStringList{QStringLiteral("Thinking..."), QStringLiteral("Cancelled current operation.")}));
    // "Thinking..." does not stay behind in the chat.
    QCOMPARE(bot.server.callCount(QStringLiteral("deleteMessage")), 1);
    QCOMPARE(bot.server.lastCall(QStringLiteral("deleteMessage")).integer("chat_id"), privateChat);

    // The bot takes the next message as usual.
    bot.send(privateChat, QStringLiteral("next"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("next")));
    QCOMPARE(claude.callCount(), chosenSession ? 2 : 1);
}

void TestMessagePipeline::answerReadyDuringRestartReachesTheChat()
{
    Script claude;
    claude.setInteractive(turnsOf({Script::sleepMs(500), Script::event(Script::result(QStringLiteral("after the restart")))}));
    PipelineBot bot(newProject(), FakeBotApiServer::defaultToken, [](BotEnvironment &environment) {
        environment.timings.healthCheckInterval = 100ms;
        environment.timings.healthCheckTimeout = 100ms;
        environment.timings.restartPause = 1000ms;
    });
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("hello"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Thinking...")));
    // The connection is lost while claude works: the bot restarts, and the
    // answer comes while it has no client.
    bot.server.injectFault(QStringLiteral("getMe"), FakeBotApiServer::Fault::dropConnection(), -1);
    QVERIFY(bot.waitForLine(QStringLiteral("Reconnecting...")));
    bot.server.clearFaults();
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("after the restart"), 5000));
    QVERIFY(bot.lines.indexOf(QStringLiteral("Reconnected")) >= 0);
    // And "Thinking..." went through the new client too.
    QVERIFY(QTest::qWaitFor([&] { return bot.server.callCount(QStringLiteral("deleteMessage")) == 1; }, 3000));
}

void TestMessagePipeline::formattedAnswerKeepsCodeBlocksAcrossCuts()
{
    const auto repeatLines = [](const QString &line, int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += line + QLatin1Char('\n');
        return text;
    };
    // A heading, 3400 units of prose, a Python block of 1200 that would
    // straddle the first cut, a C++ block of 4500 that no message holds.
    const QString python = repeatLines(QStringLiteral("    print('") + QString(86, QLatin1Char('x')) + QStringLiteral("')"), 12);
    const QString cpp = repeatLines(QStringLiteral("  f(") + QString(92, QLatin1Char('y')) + QStringLiteral(");"), 45);
    const QString answer = QStringLiteral("# Plan\n") + repeatLines(QString(99, QLatin1Char('p')), 34)
                           + QStringLiteral("```python\n") + python + QStringLiteral("```\nBetween the blocks.\n```cpp\n")
                           + cpp + QStringLiteral("```\nThe end, **bold**.");
    QVERIFY(answer.size() >= 9000);
    Script claude;
    claude.setInteractive(turnsOf({Script::event(Script::result(answer))}));
    PipelineBot bot(newProject(), FakeBotApiServer::defaultToken,
                    [](BotEnvironment &environment) { environment.formattedAnswers = [] { return true; }; });
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("write it"));
    QVERIFY(bot.waitForTextStarting(privateChat, QStringLiteral("  f(y"), 8000));
    QList<FakeBotApiServer::Call> pieces;
    for (const auto &call : bot.server.calls(sendMessage)) {
        if (call.str("text") != QLatin1String("Thinking..."))
            pieces << call;
    }
    QCOMPARE(pieces.size(), 3);
    const auto entities = [&](int piece) {
        QStringList described;
        for (const json &entity : pieces.at(piece).params.value("entities", json::array()))
            described << QStringLiteral("%1 %2+%3 %4")
                             .arg(QString::fromStdString(entity.at("type").get<std::string>()))
                             .arg(entity.at("offset").get<int>())
                             .arg(entity.at("length").get<int>())
                             .arg(QString::fromStdString(entity.value("language", std::string())))
                             .trimmed();
        return described;
    };
    for (const auto &piece : pieces) {
        QVERIFY(piece.str("text").size() <= 4000);
        QVERIFY2(!piece.str("text").contains(QLatin1String("```")), "the fence lines go");
        QVERIFY(!piece.has("parse_mode"));
    }
    // The first piece ends before the Python block, which goes whole into
    // the second; the C++ block is cut at a line break and reopened, with
    // its language, in the third.
    const QString pythonCode = python.chopped(1);
    QCOMPARE(pieces.at(0).str("text"), QStringLiteral("Plan\n") + repeatLines(QString(99, QLatin1Char('p')), 34).chopped(1));
    QCOMPARE(entities(0), QStringList{QStringLiteral("bold 0+4")});
    const QString second = pieces.at(1).str("text");
    QVERIFY(second.startsWith(pythonCode + QStringLiteral("\nBetween the blocks.\n  f(")));
    const qsizetype cppStart = pythonCode.size() + 21;
    QCOMPARE(entities(1), (QStringList{QStringLiteral("pre 0+%1 python").arg(pythonCode.size()),
                                       QStringLiteral("pre %1+%2 cpp").arg(cppStart).arg(second.size() - cppStart)}));
    const QString third = pieces.at(2).str("text");
    QVERIFY(third.startsWith(QStringLiteral("  f(")));
    QVERIFY(third.endsWith(QStringLiteral(");\nThe end, bold.")));
    const qsizetype cppRest = third.size() - QStringLiteral("\nThe end, bold.").size();
    QCOMPARE(entities(2), (QStringList{QStringLiteral("pre 0+%1 cpp").arg(cppRest),
                                       QStringLiteral("bold %1+4").arg(third.size() - 5)}));
    QCOMPARE(second.mid(cppStart) + QLatin1Char('\n') + third.left(cppRest), cpp.chopped(1));
    QVERIFY(!std::any_of(bot.lines.begin(), bot.lines.end(),
                         [](const QString &l) { return l.startsWith(QStringLiteral("Error sending response")); }));
}

void TestMessagePipeline::refusedFormattingIsSentPlain()
{
    Script claude;
    claude.setInteractive(turnsOf({Script::sleepMs(300), Script::event(Script::result(QStringLiteral("Use `make`.")))}));
    PipelineBot bot(newProject(), FakeBotApiServer::defaultToken,
                    [](BotEnvironment &environment) { environment.formattedAnswers = [] { return true; }; });
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("how?"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Thinking...")));
    bot.server.injectFault(sendMessage,
                           FakeBotApiServer::Fault::rawAnswer(
                               400, R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse MessageEntity: Unsupported type specified"})"));
    // The answer still arrives: the same text, without its formatting.
    QVERIFY(QTest::qWaitFor([&] { return bot.texts(privateChat).count(QStringLiteral("Use make.")) == 2; }, 8000));
    QVERIFY(bot.server.calls(sendMessage).at(1).has("entities"));
    QVERIFY(!bot.server.calls(sendMessage).at(2).has("entities"));
    QVERIFY(!std::any_of(bot.lines.begin(), bot.lines.end(),
                         [](const QString &l) { return l.startsWith(QStringLiteral("Error sending response")); }));
}

void TestMessagePipeline::answersAreTriedAgainAcrossNetworkFailures_data()
{
    QTest::addColumn<int>("drops"); // sends of the answer that lose their connection (-1: all)
    QTest::newRow("four drops, then through") << 4;
    QTest::newRow("never through") << -1;
}

void TestMessagePipeline::answersAreTriedAgainAcrossNetworkFailures()
{
    QFETCH(int, drops);
    // Two pieces: the first line, then the rest.
    const QString rest = QString(3990, QLatin1Char('a')) + QStringLiteral("\ntail");
    const QString answer = QStringLiteral("First line of the answer\n") + rest;
    Script claude;
    claude.setInteractive(turnsOf({Script::sleepMs(300), Script::event(Script::result(answer))}));
    PipelineBot bot(newProject(), FakeBotApiServer::defaultToken, [](BotEnvironment &environment) {
        environment.timings.answerRetryLimit = 1500ms;
    });
    QVERIFY(bot.started);

    bot.send(privateChat, QStringLiteral("hello"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Thinking...")));
    bot.server.injectFault(sendMessage, FakeBotApiServer::Fault::dropConnection(), drops);
    if (drops < 0) {
        QVERIFY(bot.waitForLine(QStringLiteral("Answer not delivered: First line of the answer"), 8000));
        QVERIFY(std::any_of(bot.lines.begin(), bot.lines.end(),
                            [](const QString &l) { return l.startsWith(QStringLiteral("Error sending response: ")); }));
        return;
    }
    // Both pieces, in order, after the line that says the answer is late;
    // every send dropped was tried again.
    QVERIFY(bot.waitForText(privateChat, rest, 8000));
    const QStringList texts = bot.texts(privateChat);
    const QString first = QStringLiteral("First line of the answer");
    const auto isLateLine = [](const QString &text) { return text.startsWith(QStringLiteral("Delivered late: the answer was ready at ")); };
    QStringList delivered;
    for (const auto &call : bot.server.calls(sendMessage)) {
        if (call.sentMessageId != 0)
            delivered << call.str("text");
    }
    QCOMPARE(delivered.size(), 4); // "Thinking...", the late line, the two pieces
    QVERIFY(isLateLine(delivered.at(1)));
    QCOMPARE(delivered.mid(2), (QStringList{first, rest}));
    QCOMPARE(texts.count(rest), 1);
    QCOMPARE(texts.count(first) + int(std::count_if(texts.begin(), texts.end(), isLateLine)), drops + 2);
    QVERIFY(!bot.lines.contains(QStringLiteral("Answer not delivered: First line of the answer")));
}

void TestMessagePipeline::oneShotRunStopsTheIdleInteractiveProcess()
{
    // The photo's run continues the conversation outside the chat's process:
    // the next text must not go on from that process's older copy of it.
    Script claude;
    claude.setInteractive(turnsOf({Script::echoPrompt()}));
    claude.setOneShot(json::array({Script::echoPrompt()}));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(privateChat, QStringLiteral("one"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("one")));
    QTRY_VERIFY(!isProcessing(*bot.service));

    promptWithImages(*bot.service, privateChat, QStringLiteral("Look"), {QStringLiteral("/media/a.jpg")});
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Look\n\n[Image: /media/a.jpg]")));
    QTRY_VERIFY(!isProcessing(*bot.service));
    QCOMPARE(claude.callCount(), 2);

    bot.send(privateChat, QStringLiteral("two"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("two")));
    QCOMPARE(claude.callCount(), 3);
    QVERIFY(claude.argv(2).contains(QStringLiteral("--input-format")));
    QVERIFY(claude.argv(2).contains(QStringLiteral("-c")));
}

void TestMessagePipeline::mediaPromptRunsOneShot()
{
    Script claude;
    claude.setOneShot(json::array({Script::echoPrompt()}));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);

    promptWithImages(*bot.service, privateChat, QStringLiteral("Compare these"),
                     {QStringLiteral("/media/a.jpg"), QStringLiteral("/media/b.jpg")});
    const QString prompt = QStringLiteral("Compare these\n\n[Image: /media/a.jpg]\n[Image: /media/b.jpg]");
    QVERIFY(bot.waitForText(privateChat, prompt));
    const QStringList argv = claude.argv(0);
    QCOMPARE(argv.mid(argv.indexOf(QStringLiteral("sonnet")) + 1, 2), (QStringList{QStringLiteral("-c"), QStringLiteral("-p")}));
    QCOMPARE(argv.last(), prompt);
    QVERIFY(bot.lines.contains(QStringLiteral("Claude exited with code 0")));
    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 2000));

    // With a chosen session the media prompt resumes it; while busy it is refused.
    chooseSession(*bot.service, privateChat, QStringLiteral("media-session"));
    promptWithImages(*bot.service, privateChat, QStringLiteral("Again"), {QStringLiteral("/media/c.png")});
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("Again\n\n[Image: /media/c.png]")));
    QVERIFY(claude.argv(1).contains(QStringLiteral("media-session")));
    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 2000));
    takeClaim(*bot.service);
    promptWithImages(*bot.service, privateChat, QStringLiteral("Busy"), {QStringLiteral("/media/d.png")});
    QVERIFY(bot.waitForText(privateChat, BotTexts::busyNotice));
    QCOMPARE(claude.callCount(), 2);
}

void TestMessagePipeline::promptRunsWhateverBecomesOfTheStatus_data()
{
    using Fault = FakeBotApiServer::Fault;
    QTest::addColumn<Fault>("typing");   // the fault of the typing actions
    QTest::addColumn<int>("typingTimes"); // -1: every one
    QTest::addColumn<Fault>("thinking");  // the fault of "Thinking..."
    QTest::addColumn<bool>("chosenSession");
    QTest::addColumn<int>("answerAfterMs");

    const Fault none;
    QTest::newRow("typing refused") << Fault::notFound() << 1 << none << false << 0;
    QTest::newRow("typing always dropped") << Fault::dropConnection() << -1 << none << false << 0;
    QTest::newRow("typing always hangs") << Fault::hang() << -1 << none << false << 0;
    QTest::newRow("Thinking refused") << none << 0 << Fault::notFound() << false << 0;
    QTest::newRow("Thinking hangs") << none << 0 << Fault::hang() << false << 0;
    QTest::newRow("both dropped") << Fault::dropConnection() << -1 << Fault::dropConnection() << false << 0;
    QTest::newRow("both dropped, chosen session") << Fault::dropConnection() << -1 << Fault::dropConnection() << true << 0;
    QTest::newRow("Thinking late, before the answer") << none << 0 << Fault::delay(600) << false << 1200;
    QTest::newRow("Thinking late, after the answer") << none << 0 << Fault::delay(1200) << false << 0;
    QTest::newRow("Thinking late, chosen session") << none << 0 << Fault::delay(1200) << true << 0;
}

void TestMessagePipeline::promptRunsWhateverBecomesOfTheStatus()
{
    // Just before the network drops: the typing action or "Thinking..." fails,
    // hangs or comes late, and the prompt runs all the same, answered once.
    QFETCH(FakeBotApiServer::Fault, typing);
    QFETCH(int, typingTimes);
    QFETCH(FakeBotApiServer::Fault, thinking);
    QFETCH(bool, chosenSession);
    QFETCH(int, answerAfterMs);
    Script claude;
    const json steps = json::array({Script::sleepMs(answerAfterMs), Script::event(Script::result(QStringLiteral("the answer")))});
    if (chosenSession)
        claude.setOneShot(steps);
    else
        claude.setInteractive(turnsOf(steps));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);
    if (chosenSession)
        chooseSession(*bot.service, privateChat, QStringLiteral("abc-123"));
    if (typingTimes != 0)
        bot.server.injectFault(QStringLiteral("sendChatAction"), typing, typingTimes);
    if (thinking.kind != FakeBotApiServer::Fault::Kind::none || thinking.delayMs != 0)
        bot.server.injectFault(sendMessage, thinking);

    bot.send(privateChat, QStringLiteral("hello"));
    QVERIFY2(bot.waitForText(privateChat, QStringLiteral("the answer")), qPrintable(bot.texts(privateChat).join(" | ")));
    QVERIFY(QTest::qWaitFor([&] { return !isProcessing(*bot.service); }, 5000));
    QCOMPARE(claude.callCount(), 1);
    // A "Thinking..." that reached the chat does not stay there, however late it came.
    QList<qint64> shown;
    const auto statusMessages = [&] {
        shown.clear();
        for (const auto &call : bot.server.calls(sendMessage)) {
            if (call.str("text") == BotTexts::thinking && call.sentMessageId != 0)
                shown << call.sentMessageId;
        }
        return shown;
    };
    QList<qint64> deleted;
    QVERIFY(QTest::qWaitFor([&] {
        deleted.clear();
        for (const auto &call : bot.server.calls(QStringLiteral("deleteMessage")))
            deleted << call.integer("message_id");
        return deleted == statusMessages();
    }, 4000));
    QTest::qWait(300);
    // The answer, once; no failure notice and no no-output notice.
    QStringList texts = bot.texts(privateChat);
    texts.removeAll(BotTexts::thinking);
    QCOMPARE(texts, QStringList{QStringLiteral("the answer")});
}

void TestMessagePipeline::slowServerHoldsNothingBack_data()
{
    QTest::addColumn<json>("steps"); // claude's turn
    QTest::addColumn<QString>("activity"); // the status message's activity edit, if any
    const json read = Script::event(Script::assistantToolUse(QStringLiteral("Read"), {{"file_path", "/src/main.cpp"}}));
    QTest::newRow("answer before Thinking came back")
        << json::array({Script::event(Script::result(QStringLiteral("the answer")))}) << QString();
    QTest::newRow("activity before Thinking came back, answer after")
        << json::array({read, Script::sleepMs(1000), Script::event(Script::result(QStringLiteral("the answer")))})
        << QStringLiteral("💭 Working…\n└ 📖 Reading main.cpp");
}

void TestMessagePipeline::slowServerHoldsNothingBack()
{
    // Every answer of the server comes late: claude starts, the activity
    // waits for the status message and the answer goes out without waiting
    // for any of them, and the user still sees "Thinking...", the activity,
    // the answer, in that order, with the status message gone at the end.
    QFETCH(json, steps);
    QFETCH(QString, activity);
    constexpr qint64 lateMs = 400;
    Script claude;
    claude.setInteractive(turnsOf(steps));
    // A limit long enough that a prompt waiting for "Thinking..." would show.
    PipelineBot bot(newProject(), FakeBotApiServer::defaultToken,
                    [](BotEnvironment &environment) { environment.timings.statusSendWait = 3s; });
    QVERIFY(bot.started);
    bot.server.setAnswerDelayMs(int(lateMs));
    QVERIFY(QTest::qWaitFor([&] { return bot.server.heldPolls() > 0; }, 2000));

    bot.send(privateChat, QStringLiteral("hello"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("the answer")));
    QVERIFY(QTest::qWaitFor([&] { return bot.server.callCount(QStringLiteral("deleteMessage")) == 1; }, 3000));
    QTRY_VERIFY(!isProcessing(*bot.service));

    const FakeBotApiServer::Call thinking = bot.server.calls().at(bot.indexOf(sendMessage, BotTexts::thinking));
    const FakeBotApiServer::Call answer = bot.server.calls().at(bot.indexOf(sendMessage, QStringLiteral("the answer")));
    const FakeBotApiServer::Call deletion = bot.server.lastCall(QStringLiteral("deleteMessage"));
    const qint64 thinkingBackMs = thinking.atMs + lateMs; // when the bot could know the status message
    QVERIFY(bot.indexOf(QStringLiteral("sendChatAction")) < bot.indexOf(sendMessage, BotTexts::thinking));
    QCOMPARE(claude.startTimesUs().size(), 1);
    QVERIFY2(claude.startTimesUs().first() / 1000 < thinkingBackMs, "claude started before Thinking came back");
    QCOMPARE(bot.texts(privateChat), (QStringList{BotTexts::thinking, QStringLiteral("the answer")}));

    // Edits and the deletion are of the status message, the deletion after
    // it was there; the answer waited for neither.
    QCOMPARE(deletion.integer("message_id"), thinking.sentMessageId);
    QVERIFY(deletion.atMs >= thinkingBackMs - 5);
    QVERIFY(answer.atMs < std::max(thinkingBackMs, deletion.atMs + lateMs));
    QStringList edits;
    for (const auto &call : bot.server.calls(QStringLiteral("editMessageText"))) {
        QCOMPARE(call.integer("message_id"), thinking.sentMessageId);
        QVERIFY(call.atMs < deletion.atMs);
        edits << call.str("text");
    }
    QCOMPARE(edits, activity.isEmpty() ? QStringList() : QStringList{activity});
}

void TestMessagePipeline::failureNoticeIsTriedAgainAndReleasesTheClaim()
{
    using Fault = FakeBotApiServer::Fault;
    Script claude;
    claude.setInteractive(turnsOf({Script::toStderr(QStringLiteral("boom")), Script::exitWith(1)}));
    PipelineBot bot(newProject());
    QVERIFY(bot.started);

    // "Thinking..." goes through, "Error: boom" is refused, so the handler
    // fails; the failure notice then loses its connection, again and again.
    bot.server.injectFault(sendMessage, Fault::delay(0));
    bot.server.injectFault(sendMessage, Fault::notFound());
    bot.server.injectFault(sendMessage, Fault::dropConnection(), -1);
    bot.send(privateChat, QStringLiteral("first try"));
    QVERIFY(bot.waitForLine(QStringLiteral("Error handling message: Telegram API error 404: Not Found")));
    QTRY_VERIFY(bot.texts(privateChat).count(BotTexts::failureNotice) >= 2);
    // Meanwhile the bot takes messages again.
    QVERIFY(!isProcessing(*bot.service));
    bot.server.clearFaults();
    QTRY_COMPARE(bot.server.lastCall(sendMessage).str("text"), BotTexts::failureNotice);
    QTRY_VERIFY(bot.server.lastCall(sendMessage).sentMessageId != 0);

    claude.setInteractive(turnsOf({Script::echoPrompt()}));
    bot.send(privateChat, QStringLiteral("second try"));
    QVERIFY(bot.waitForText(privateChat, QStringLiteral("second try")));
}

QTEST_GUILESS_MAIN(TestMessagePipeline)
#include "tst_messagepipeline.moc"
