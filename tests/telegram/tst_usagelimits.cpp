// Usage limits: what claude's rate_limit_events say, the limit notice with its
// reset time and button, the prompt held until after the reset (in the bot's
// file, across a restart), and the warning line near a limit. The chat side
// runs a real TelegramBotService against the fake Bot API server and the fake
// claude.

#include "support/AsyncTest.h"
#include "async/Async.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/FileContent.h"
#include "support/QuickBotEnvironment.h"
#include "support/TestHome.h"
#include "claude/ClaudeErrorText.h"
#include "claude/LenientJson.h"
#include "claude/RateLimitReading.h"
#include "claude/StreamEventReader.h"
#include "logging/LogService.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatStates.h"
#include "telegram/LimitHoldFile.h"
#include "telegram/MessagePipeline.h"
#include "telegram/TelegramBotService.h"
#include "telegram/UsageLimitHolds.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using json = nlohmann::json;
using Script = FakeClaudeScript;

Q_DECLARE_METATYPE(nlohmann::json)

namespace {

constexpr qint64 allowedUser = 1609506098; // the default sender of the fake server's messages
constexpr qint64 privateChat = allowedUser;
const FakeTelegramUser stranger{4242, QStringLiteral("Eve"), QStringLiteral("eve"), false};
const QString sendMessage = QStringLiteral("sendMessage");

// The line of a capture that begins with start.
json captureLine(const QString &file, const QString &start)
{
    QFile capture(FakeClaudeScript::samplePath(QStringLiteral("claude-stream/partial-messages/") + file));
    if (!capture.open(QIODevice::ReadOnly))
        return json();
    for (const QByteArray &line : capture.readAll().split('\n')) {
        if (line.startsWith(start.toUtf8()))
            return json::parse(line.toStdString());
    }
    return json();
}

json rateLimitEvent(json info)
{
    return json{{"type", "rate_limit_event"}, {"rate_limit_info", std::move(info)}, {"uuid", "u"}, {"session_id", "s"}};
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A started bot of one project, keeping its holds in dataFolder.
struct LimitBot
{
    LimitBot(const QString &projectPath, const QString &dataFolder, bool formattedAnswers = false)
        : server(FakeBotApiServer::defaultToken)
    {
        BotEnvironment environment = quickBotEnvironment(server.url());
        if (formattedAnswers)
            environment.formattedAnswers = [] { return true; };
        environment.timings.statusSendWait = 300ms;
        environment.timings.limitResumeDelay = 300ms;
        environment.timings.limitBusyRetry = 100ms;
        environment.projectDataFolder = dataFolder;
        service = std::make_unique<TelegramBotService>(
            QList<qint64>{allowedUser}, server.token(), [this](const QString &line) { lines << line; }, [] {},
            projectPath, true, environment);
        started = AsyncTest::settle(service->start()).value.value_or(false);
        started = started && server.waitForCall(QStringLiteral("getUpdates"));
    }
    ~LimitBot()
    {
        (void)AsyncTest::settle(service->stop());
        service.reset();
    }

    void send(const QString &text, const FakeTelegramUser &from = {})
    {
        server.pushMessage(FakeBotApiServer::textMessage(privateChat, text, from));
    }
    QList<FakeBotApiServer::Call> messages() const { return server.calls(sendMessage); }
    QStringList texts() const
    {
        QStringList result;
        for (const auto &call : messages())
            result << call.str("text");
        return result;
    }
    bool waitForText(const QString &text, int timeoutMs = 8000) const
    {
        return QTest::qWaitFor([&] { return texts().contains(text); }, timeoutMs);
    }
    bool waitForTextStarting(const QString &start, int timeoutMs = 8000) const
    {
        return QTest::qWaitFor([&] { return textStarting(start).has_value(); }, timeoutMs);
    }
    std::optional<FakeBotApiServer::Call> textStarting(const QString &start) const
    {
        for (const auto &call : messages()) {
            if (call.str("text").startsWith(start))
                return call;
        }
        return std::nullopt;
    }
    bool idle() const
    {
        return QTest::qWaitFor([&] { return !service->chats().isBusy(); }, 5000);
    }
    // Sends prompt and waits until the limit notice came and the bot is free.
    bool hitLimit(const QString &prompt)
    {
        send(prompt);
        return waitForTextStarting(BotTexts::rateLimitNotice) && idle();
    }
    // Presses the button under the limit notice, as from.
    void pressHold(const FakeTelegramUser &from = {})
    {
        const std::optional<FakeBotApiServer::Call> notice = textStarting(BotTexts::rateLimitNotice);
        QVERIFY(notice);
        const QString data = QString::fromStdString(
            notice->params["reply_markup"]["inline_keyboard"][0][0]["callback_data"].get<std::string>());
        server.pushCallbackQuery(FakeBotApiServer::callbackQuery(privateChat, notice->sentMessageId, data, from));
    }

    FakeBotApiServer server;
    QStringList lines;
    std::unique_ptr<TelegramBotService> service;
    bool started = false;
};

// The interactive turns of one claude process: the first hits the limit
// (resetting within resetsIn seconds), the next answers.
json limitThenAnswer(int resetsIn)
{
    return json::array({json::array({Script::usageLimit({{"resetsInSeconds", resetsIn}})}),
                        json::array({Script::event(Script::result(QStringLiteral("Back after the reset.")))})});
}

// A chat whose prompt "hello" hit the limit, resetting within resetsIn
// seconds (a whole second of the clock: at least resetsIn - 1 from now); the
// prompt after it is answered.
struct LimitedChat
{
    LimitedChat(const QString &projectPath, const QString &dataFolder, int resetsIn) : bot(projectPath, dataFolder)
    {
        claude.setInteractive(limitThenAnswer(resetsIn));
        limited = bot.started && bot.hitLimit(QStringLiteral("hello"));
    }

    Script claude;
    LimitBot bot;
    bool limited = false;
};

// The text a date_time entity of call covers, and its time.
std::pair<QString, qint64> dateTimeOf(const FakeBotApiServer::Call &call)
{
    // The one date_time among the message's entities (formatting may come before it).
    json found;
    for (const json &entity : call.params.value("entities", json::array())) {
        if (entity.value("type", "") != "date_time")
            continue;
        if (!found.is_null())
            return {QString(), 0};
        found = entity;
    }
    if (found.is_null())
        return {QString(), 0};
    const json &entity = found;
    return {call.str("text").mid(entity["offset"].get<qsizetype>(), entity["length"].get<qsizetype>()),
            entity["unix_time"].get<qint64>()};
}

} // namespace

class TestUsageLimits : public QObject
{
    Q_OBJECT
    TestHome _home;
    int _projects = 0;

    QString newProject()
    {
        const QString path = _home.filePath(QStringLiteral("projects/p%1").arg(++_projects));
        QDir().mkpath(path);
        return path;
    }
    QString dataFolder() const { return _home.filePath(QStringLiteral("data")); }
    QString holdsFile() const { return dataFolder() + QStringLiteral("/held-prompts.json"); }

private slots:
    void initTestCase();
    void init();
    void readings_data();
    void readings();
    void limitTextsNameTheReset_data();
    void limitTextsNameTheReset();
    void fakeClaudePrintsWhatClaudePrints();
    void holdFileIsReadLenientlyAndBounded_data();
    void holdFileIsReadLenientlyAndBounded();
    void holdFileIsPrivate();
    void limitNoticeCarriesTheResetAndAButton_data();
    void limitNoticeCarriesTheResetAndAButton();
    void pressHoldsThePromptUntilAfterTheReset();
    void holdIsDropped_data();
    void holdIsDropped();
    void holdSurvivesARestart();
    void heldMediaPromptGoesAgainAsAOneShotRun();
    void strangersPressIsRefused();
    void warningLineEndsTheAnswer_data();
    void warningLineEndsTheAnswer();
};

void TestUsageLimits::initTestCase()
{
    _home.installFakeClaude();
    const auto init = AsyncTest::settle(LogService::instance().init());
    QVERIFY2(init.succeeded(), qPrintable(init.error));
}

void TestUsageLimits::init()
{
    QDir(dataFolder()).removeRecursively();
}

// ---- what claude's rate_limit_events say

void TestUsageLimits::readings_data()
{
    QTest::addColumn<json>("event");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("status"); // RateLimitReading::Status
    QTest::addColumn<qint64>("resetsAt"); // -1: none
    QTest::addColumn<QString>("window");
    QTest::addColumn<double>("utilization"); // -1: none
    QTest::addColumn<bool>("nearLimit");

    constexpr int allowed = int(RateLimitReading::Status::allowed);
    constexpr int warning = int(RateLimitReading::Status::warning);
    constexpr int rejected = int(RateLimitReading::Status::rejected);
    const QString limitFile = QStringLiteral("usage_limit_interactive.stdout.jsonl");
    const QString event = QStringLiteral("{\"type\":\"rate_limit_event\",\"rate_limit_info\":{\"status\":\"");
    QTest::newRow("capture: refused at the limit")
        << captureLine(limitFile, event + QStringLiteral("rejected")) << true << rejected << qint64(1798860746)
        << QStringLiteral("five_hour") << 1.0 << false;
    QTest::newRow("capture: after the reset")
        << captureLine(limitFile, event + QStringLiteral("allowed")) << true << allowed << qint64(-1) << QString() << -1.0
        << false;
    QTest::newRow("capture: 92 % of the 5-hour window")
        << captureLine(QStringLiteral("usage_warning_oneshot.stdout.jsonl"), event) << true << warning
        << qint64(1798871547) << QStringLiteral("five_hour") << 0.92 << true;

    const auto window = [](double used, qint64 reset, const char *status) {
        return json{{"utilization", used}, {"resetsAt", reset}, {"status", status}};
    };
    QTest::newRow("the window used most speaks")
        << rateLimitEvent({{"status", "allowed"},
                           {"resetsAt", 100},
                           {"rateLimitType", "five_hour"},
                           {"unifiedWindows",
                            {{"five_hour", window(0.4, 100, "allowed")}, {"seven_day", window(0.97, 900, "allowed_warning")}}}})
        << true << warning << qint64(900) << QStringLiteral("seven_day") << 0.97 << true;
    QTest::newRow("a warning at 85 % is not near the limit")
        << rateLimitEvent({{"status", "allowed"}, {"unifiedWindows", {{"five_hour", window(0.85, 100, "allowed_warning")}}}})
        << true << warning << qint64(100) << QStringLiteral("five_hour") << 0.85 << false;
    QTest::newRow("exactly 90 % is not above it")
        << rateLimitEvent({{"status", "allowed"}, {"unifiedWindows", {{"five_hour", window(0.9, 100, "allowed")}}}})
        << true << allowed << qint64(100) << QStringLiteral("five_hour") << 0.9 << false;
    QTest::newRow("top-level share, no windows")
        << rateLimitEvent({{"status", "allowed_warning"}, {"resetsAt", 5000}, {"utilization", 0.95}})
        << true << warning << qint64(5000) << QString() << 0.95 << true;
    QTest::newRow("an overdrawn window counts as full")
        << rateLimitEvent({{"status", "rejected"}, {"unifiedWindows", {{"seven_day", window(1.7, 100, "rejected")}}}})
        << true << rejected << qint64(100) << QStringLiteral("seven_day") << 1.0 << false;
    QTest::newRow("members of the wrong type are absent")
        << rateLimitEvent({{"status", "allowed"},
                           {"resetsAt", "soon"},
                           {"utilization", "0.99"},
                           {"unifiedWindows", {{"five_hour", "full"}}}})
        << true << allowed << qint64(-1) << QString() << -1.0 << false;
    QTest::newRow("reset times out of range are absent")
        << rateLimitEvent({{"status", "rejected"}, {"resetsAt", -5}, {"unifiedWindows", {{"five_hour", window(1, 1e15, "rejected")}}}})
        << true << rejected << qint64(-1) << QStringLiteral("five_hour") << 1.0 << false;
    QTest::newRow("no rate_limit_info") << json{{"type", "rate_limit_event"}} << false << 0 << qint64(-1) << QString()
                                        << -1.0 << false;
    QTest::newRow("another event") << json{{"type", "system"}, {"rate_limit_info", {{"status", "rejected"}}}} << false
                                   << 0 << qint64(-1) << QString() << -1.0 << false;
}

void TestUsageLimits::readings()
{
    QFETCH(json, event);
    QFETCH(bool, read);
    QFETCH(int, status);
    QFETCH(qint64, resetsAt);
    QFETCH(QString, window);
    QFETCH(double, utilization);
    QFETCH(bool, nearLimit);
    QVERIFY(!event.is_null());

    // As the run's reader meets the line.
    StreamEventReader reader;
    const StreamEventReader::Event line = reader.readLine(QString::fromStdString(event.dump()));
    const std::optional<RateLimitReading> reading = line.rateLimit;
    QCOMPARE(reading.has_value(), read);
    if (!read)
        return;
    QCOMPARE(line.kind, StreamEventReader::Event::Kind::rateLimit);
    QCOMPARE(int(reading->status), status);
    QCOMPARE(reading->resetsAt.value_or(-1), resetsAt);
    QCOMPARE(reading->window, window);
    QCOMPARE(reading->utilization.value_or(-1.0), utilization);
    QCOMPARE(reading->nearLimit(), nearLimit);
}

void TestUsageLimits::limitTextsNameTheReset_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("resetsAt"); // -1: none

    QTest::newRow("older claude's result") << QStringLiteral("Claude AI usage limit reached|1798860746") << qint64(1798860746);
    QTest::newRow("inside an error") << QStringLiteral("Error: 5-hour limit reached|1798860746\n") << qint64(1798860746);
    QTest::newRow("today's line has no time to read")
        << QStringLiteral("You've hit your 5-hour limit · resets 3:32am (UTC)") << qint64(-1);
    QTest::newRow("not a number") << QStringLiteral("usage limit reached|soon") << qint64(-1);
    QTest::newRow("too far ahead") << QStringLiteral("usage limit reached|99999999999999") << qint64(-1);
}

void TestUsageLimits::limitTextsNameTheReset()
{
    QFETCH(QString, text);
    QFETCH(qint64, resetsAt);
    QCOMPARE(ClaudeErrorText::usageLimitReset(text).value_or(-1), resetsAt);
}

// The fake's lines have the members of the captures' lines, in their order.
void TestUsageLimits::fakeClaudePrintsWhatClaudePrints()
{
    const std::function<QStringList(const json &, const QString &)> shape = [&shape](const json &value,
                                                                                    const QString &at) {
        QStringList keys;
        if (!value.is_object())
            return keys;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const QString key = at + QLatin1Char('/') + QString::fromStdString(it.key());
            keys << key << shape(it.value(), key);
        }
        return keys;
    };
    // nlohmann::json sorts members: the order is checked on the raw lines below.
    const auto rawKeys = [](const QByteArray &line) {
        QStringList keys;
        const json ordered = nlohmann::ordered_json::parse(line.toStdString());
        for (auto it = ordered.begin(); it != ordered.end(); ++it)
            keys << QString::fromStdString(it.key());
        return keys;
    };
    const auto linesOf = [](const QByteArray &text) {
        QList<QByteArray> lines;
        for (const QByteArray &line : text.split('\n')) {
            if (!line.trimmed().isEmpty())
                lines << line;
        }
        return lines;
    };

    Script claude;
    claude.setOneShot(json::array({Script::rateLimit({{"resetsInSeconds", 60}, {"utilization", 0.92}}),
                                   Script::rateLimit(), Script::usageLimit({{"resetsAt", 1798860746}})}));
    QProcess process;
    process.start(TestHome::fakeClaudeExecutable(), {QStringLiteral("-p"), QStringLiteral("hi")});
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 1); // a one-shot run refused at the limit
    const QList<QByteArray> printed = linesOf(process.readAllStandardOutput());
    QCOMPARE(printed.size(), 5);

    const QByteArray warning = readAll(FakeClaudeScript::samplePath(
        QStringLiteral("claude-stream/partial-messages/usage_warning_oneshot.stdout.jsonl")));
    const QByteArray limit = readAll(FakeClaudeScript::samplePath(
        QStringLiteral("claude-stream/partial-messages/usage_limit_interactive.stdout.jsonl")));
    const auto captured = [&](const QByteArray &capture, const QByteArray &start) {
        for (const QByteArray &line : linesOf(capture)) {
            if (line.startsWith(start))
                return line;
        }
        return QByteArray();
    };
    const QByteArray event = R"({"type":"rate_limit_event","rate_limit_info":{"status":")";
    const QList<QByteArray> expected{captured(warning, event), captured(limit, event + "allowed"),
                                     captured(limit, event + "rejected"), captured(limit, R"({"type":"assistant")"),
                                     captured(limit, R"({"duration_api_ms")")};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QVERIFY2(!expected[i].isEmpty(), qPrintable(QString::number(i)));
        const json mine = json::parse(printed[i].toStdString());
        const json theirs = json::parse(expected[i].toStdString());
        QCOMPARE(shape(mine, QString()), shape(theirs, QString()));
        if (i < 3)
            QCOMPARE(rawKeys(printed[i]), rawKeys(expected[i]));
    }
    // The refusal's texts, word for word as claude writes them (its zone here is UTC).
    const json assistant = json::parse(printed[3].toStdString());
    QCOMPARE(assistant["message"]["content"][0]["text"], "You've hit your 5-hour limit · resets 3:32am (UTC)");
    QCOMPARE(json::parse(printed[4].toStdString())["result"], "You've hit your 5-hour limit · resets 3:32am (UTC)");
    QCOMPARE(json::parse(printed[2].toStdString())["rate_limit_info"], json::parse(expected[2].toStdString())["rate_limit_info"]);
}

// ---- the file of held prompts

void TestUsageLimits::holdFileIsReadLenientlyAndBounded_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<qint64>>("chats");
    QTest::addColumn<bool>("problem");

    const QByteArray hold1 = R"({"chatId":1,"prompt":"one","media":false,"resetsAt":10,"resumeAtMs":70000})";
    const QByteArray hold2 = R"({"chatId":2,"prompt":"two","media":true,"resetsAt":10,"resumeAtMs":70000})";
    QTest::newRow("two holds") << QByteArray(R"({"holds":[)" + hold1 + "," + hold2 + "]}") << QList<qint64>{1, 2} << false;
    QTest::newRow("one hold per chat: the last")
        << QByteArray(R"({"holds":[)" + hold1 + R"(,{"chatId":1,"prompt":"again","resetsAt":10,"resumeAtMs":1}]})")
        << QList<qint64>{1} << false;
    QTest::newRow("entries not whole are passed over")
        << QByteArray(R"({"holds":[)" + hold1 + R"(,{"chatId":"2","prompt":"x","resetsAt":10,"resumeAtMs":1},)"
                      R"({"chatId":3,"prompt":"   ","resetsAt":10,"resumeAtMs":1},{"chatId":4,"resetsAt":10,"resumeAtMs":1},7]})")
        << QList<qint64>{1} << true;
    QTest::newRow("cut off: what was read") << QByteArray(R"({"holds":[)" + hold1 + "," + hold2.left(30))
                                            << QList<qint64>{1} << true;
    QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10) << QList<qint64>{} << true;
    QTest::newRow("no list") << QByteArray(R"({"holds":{"chatId":1}})") << QList<qint64>{} << true;
    const QByteArray longPrompt(LimitHoldFile::maxPromptLength + 1, 'x');
    QTest::newRow("a prompt too long")
        << QByteArray(R"({"holds":[{"chatId":5,"prompt":")" + longPrompt + R"(","resetsAt":10,"resumeAtMs":1}]})")
        << QList<qint64>{} << true;
    QByteArray huge = R"({"holds":[)" + hold1 + R"(],"pad":")" + QByteArray(LimitHoldFile::maxFileBytes, ' ') + "\"}";
    QTest::newRow("a file larger than 1 MiB is not read") << huge << QList<qint64>{} << true;
}

void TestUsageLimits::holdFileIsReadLenientlyAndBounded()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<qint64>, chats);
    QFETCH(bool, problem);
    const QString path = _home.writeFile(QStringLiteral("holds-read/bot.json"), content);
    const LimitHoldFile::Loaded loaded = LimitHoldFile::read(path);
    QList<qint64> read;
    for (const LimitHold &hold : loaded.holds)
        read << hold.chatId;
    QCOMPARE(read, chats);
    QCOMPARE(!loaded.problem.isEmpty(), problem);
}

void TestUsageLimits::holdFileIsPrivate()
{
    const QString path = _home.filePath(QStringLiteral("private-data/holds/bot1.json"));
    const LimitHold hold{privateChat, QStringLiteral("Ünïcode prompt 🙂\n\"quoted\""), true, 1798860746, 1798860806000};
    QVERIFY(!LimitHoldFile::write(path, {hold}));
    QCOMPARE(TestHome::modeOf(path), 0600);
    QCOMPARE(TestHome::modeOf(QFileInfo(path).absolutePath()), 0700);
    const LimitHoldFile::Loaded loaded = LimitHoldFile::read(path);
    QCOMPARE(loaded.holds.size(), 1);
    QCOMPARE(loaded.holds[0].prompt, hold.prompt);
    QCOMPARE(loaded.holds[0].media, true);
    QCOMPARE(loaded.holds[0].resumeAtMs, hold.resumeAtMs);
    // Nothing held: no file.
    QVERIFY(!LimitHoldFile::write(path, {}));
    QVERIFY(!QFile::exists(path));
}

// ---- the chat

void TestUsageLimits::limitNoticeCarriesTheResetAndAButton_data()
{
    QTest::addColumn<bool>("oneShot");
    QTest::addColumn<json>("steps");
    QTest::addColumn<bool>("withReset");
    QTest::addColumn<qint64>("reset"); // what the notice must name

    const qint64 reset = nowSeconds() + 3600;
    QTest::newRow("interactive turn at the limit") << false << json::array({Script::usageLimit({{"resetsAt", reset}})}) << true
                                                   << reset;
    QTest::newRow("one-shot run at the limit") << true << json::array({Script::usageLimit({{"resetsAt", reset}})}) << true
                                               << reset;
    QTest::newRow("a result naming the reset")
        << false
        << json::array({Script::event(Script::result(QStringLiteral("Claude AI usage limit reached|%1").arg(reset)))})
        << true << reset;
    // claude refused, and said nothing of when the limit resets: the notice alone.
    QTest::newRow("refused without a reset time")
        << false
        << json::array({Script::rateLimit({{"status", "rejected"}}),
                        Script::event(Script::result(QStringLiteral("You've hit your limit")))})
        << false << qint64(0);
}

void TestUsageLimits::limitNoticeCarriesTheResetAndAButton()
{
    QFETCH(bool, oneShot);
    QFETCH(json, steps);
    QFETCH(bool, withReset);
    QFETCH(qint64, reset);
    Script claude;
    if (oneShot)
        claude.setOneShot(steps);
    else
        claude.setInteractive(json::array({steps}));
    LimitBot bot(newProject(), dataFolder());
    QVERIFY(bot.started);
    if (oneShot)
        bot.service->chats().selectSession(privateChat, *SessionId::parse(QStringLiteral("abc-123")));

    bot.send(QStringLiteral("hello"));
    QVERIFY2(bot.waitForTextStarting(BotTexts::rateLimitNotice), qPrintable(bot.texts().join(" | ")));
    QVERIFY(bot.idle());
    QTest::qWait(100);
    const FakeBotApiServer::Call notice = *bot.textStarting(BotTexts::rateLimitNotice);
    // The notice is all the chat gets: not claude's own line of the limit.
    QCOMPARE(bot.texts().size(), 2);
    QCOMPARE(bot.server.callCount(QStringLiteral("deleteMessage")), 1);
    if (!withReset) {
        QCOMPARE(notice.str("text"), BotTexts::rateLimitNotice);
        QVERIFY(!notice.has("entities") && !notice.has("reply_markup"));
        return;
    }
    const auto [shown, unixTime] = dateTimeOf(notice);
    QVERIFY(qAbs(unixTime - reset) <= 2);
    QCOMPARE(notice.str("text"), BotTexts::rateLimitNotice + QStringLiteral("\n\n🕒 The limit resets ") + shown
                                     + QLatin1Char('.'));
    QCOMPARE(shown, QDateTime::fromSecsSinceEpoch(unixTime, Qt::UTC).toString(QStringLiteral("ddd d MMM, HH:mm"))
                        + QStringLiteral(" UTC"));
    QCOMPARE(notice.params["entities"][0].value("date_time_format", ""), "wt");
    const json button = notice.params["reply_markup"]["inline_keyboard"];
    QCOMPARE(button.size(), 1u);
    QCOMPARE(button[0][0]["text"], BotTexts::limitHoldButton.toStdString());
    QVERIFY(QString::fromStdString(button[0][0]["callback_data"].get<std::string>()).startsWith(QStringLiteral("l|")));
    // Nothing is held before the press.
    QVERIFY(!bot.service->holds().isHeld(privateChat));
    QVERIFY(!QFile::exists(holdsFile()));
}

void TestUsageLimits::pressHoldsThePromptUntilAfterTheReset()
{
    LimitedChat chat(newProject(), dataFolder(), 2);
    QVERIFY(chat.limited);
    Script &claude = chat.claude;
    LimitBot &bot = chat.bot;

    bot.pressHold();
    QVERIFY(bot.waitForTextStarting(QStringLiteral("⏳ Your message goes to Claude again ")));
    QCOMPARE(bot.server.lastCall(QStringLiteral("answerCallbackQuery")).str("text"), BotTexts::limitHoldAccepted);
    QCOMPARE(TestHome::modeOf(holdsFile()), 0600);
    const LimitHold kept = LimitHoldFile::read(holdsFile()).holds.value(0);
    QCOMPARE(kept.chatId, privateChat);
    QCOMPARE(kept.prompt, QStringLiteral("hello"));
    QVERIFY(qAbs(kept.resetsAt - QDateTime::currentSecsSinceEpoch()) <= 2);
    QCOMPARE(kept.resumeAtMs, kept.resetsAt * 1000 + 300);
    // Said for when it goes (a minute, here 300 ms, after the reset), in the chat's own time.
    QCOMPARE(dateTimeOf(*bot.textStarting(QStringLiteral("⏳"))).second, kept.resetsAt + 1);

    // A second press holds nothing more.
    bot.pressHold();
    QVERIFY(bot.server.waitForCall(QStringLiteral("answerCallbackQuery"), 2));
    QCOMPARE(bot.server.lastCall(QStringLiteral("answerCallbackQuery")).str("text"), BotTexts::limitHoldAccepted);

    // Not before its time: then the chat is told, and claude gets the prompt again.
    QVERIFY(bot.waitForText(BotTexts::limitHoldResuming, 6000));
    const auto resuming = bot.textStarting(BotTexts::limitHoldResuming);
    QVERIFY(resuming->atMs >= kept.resumeAtMs);
    QVERIFY(bot.waitForText(QStringLiteral("Back after the reset.")));
    QCOMPARE(claude.stdinLines().size(), 2);
    QVERIFY(claude.stdinLines().at(1).contains(QStringLiteral("\"hello\"")));
    QVERIFY(!bot.service->holds().isHeld(privateChat));
    QVERIFY(!QFile::exists(holdsFile()));
    const QStringList texts = bot.texts();
    QVERIFY(texts.indexOf(BotTexts::limitHoldResuming) < texts.indexOf(QStringLiteral("Back after the reset.")));
    QCOMPARE(texts.filter(QStringLiteral("⏳ Your message")).size(), 1);

    // Once sent, the notice's button has done its work.
    bot.pressHold();
    QVERIFY(bot.server.waitForCall(QStringLiteral("answerCallbackQuery"), 3));
    QCOMPARE(bot.server.lastCall(QStringLiteral("answerCallbackQuery")).str("text"), BotTexts::limitHoldExpired);
    QTest::qWait(100);
    QVERIFY(!bot.service->holds().isHeld(privateChat));
}

void TestUsageLimits::holdIsDropped_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reply");

    QTest::newRow("/cancel") << QStringLiteral("/cancel") << BotTexts::limitHoldDropped;
    QTest::newRow("a new message") << QStringLiteral("something else") << QStringLiteral("Back after the reset.");
}

void TestUsageLimits::holdIsDropped()
{
    QFETCH(QString, message);
    QFETCH(QString, reply);
    LimitedChat chat(newProject(), dataFolder(), 3);
    QVERIFY(chat.limited);
    Script &claude = chat.claude;
    LimitBot &bot = chat.bot;
    bot.pressHold();
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(holdsFile()); }, 3000));

    bot.send(message);
    QVERIFY(bot.waitForText(BotTexts::limitHoldDropped));
    QVERIFY(bot.waitForText(reply));
    QVERIFY(!QFile::exists(holdsFile()));
    // Past the reset nothing goes again.
    QTest::qWait(3500);
    QVERIFY(!bot.texts().contains(BotTexts::limitHoldResuming));
    const qsizetype turns = message.startsWith(QLatin1Char('/')) ? 1 : 2;
    QCOMPARE(claude.stdinLines().size(), turns);
    QCOMPARE(bot.texts().count(BotTexts::limitHoldDropped), 1);
}

void TestUsageLimits::holdSurvivesARestart()
{
    Script claude;
    // The bot's second process is the one after the restart: it answers.
    claude.setRuns(json::array({json{{"interactive", {{"turns", json::array({json::array({Script::usageLimit({{"resetsInSeconds", 4}})})})}}}},
                                json{{"interactive",
                                      {{"turns", json::array({json::array({Script::event(
                                                     Script::result(QStringLiteral("Back after the reset.")))})})}}}}}));
    const QString project = newProject();
    {
        LimitBot bot(project, dataFolder());
        QVERIFY(bot.started);
        QVERIFY(bot.hitLimit(QStringLiteral("held across a restart")));
        bot.pressHold();
        QVERIFY(bot.waitForTextStarting(QStringLiteral("⏳")));
    }
    QVERIFY(QFile::exists(holdsFile()));

    LimitBot again(project, dataFolder());
    QVERIFY(again.started);
    QVERIFY(again.service->holds().isHeld(privateChat));
    QVERIFY(again.waitForText(BotTexts::limitHoldResuming, 8000));
    QVERIFY(again.waitForText(QStringLiteral("Back after the reset.")));
    QCOMPARE(claude.callCount(), 2);
    QVERIFY(claude.stdinLines(1).value(0).contains(QStringLiteral("held across a restart")));
    QVERIFY(!QFile::exists(holdsFile()));
}

void TestUsageLimits::heldMediaPromptGoesAgainAsAOneShotRun()
{
    Script claude;
    claude.setRuns(json::array({json{{"oneShot", json::array({Script::usageLimit({{"resetsInSeconds", 2}})})}},
                                json{{"oneShot", json::array({Script::echoPrompt()})}}}));
    LimitBot bot(newProject(), dataFolder());
    QVERIFY(bot.started);
    Async::startDetached(bot.service->pipeline()._handleMessageWithImages(privateChat, QStringLiteral("Look"),
                                                                         {QStringLiteral("/media/a.jpg")}),
                         QStringLiteral("Media prompt"));
    QVERIFY(bot.waitForTextStarting(BotTexts::rateLimitNotice));
    QVERIFY(bot.idle());
    bot.pressHold();
    QVERIFY(QTest::qWaitFor([&] { return LimitHoldFile::read(holdsFile()).holds.value(0).media; }, 3000));

    const QString prompt = QStringLiteral("Look\n\n[Image: /media/a.jpg]");
    QVERIFY(bot.waitForText(prompt, 8000));
    QCOMPARE(claude.callCount(), 2);
    // The most recent conversation of the folder, as the first run had it.
    QCOMPARE(claude.argv(1), claude.argv(0));
    QCOMPARE(claude.argv(1).last(), prompt);
}

void TestUsageLimits::strangersPressIsRefused()
{
    LimitedChat chat(newProject(), dataFolder(), 30);
    QVERIFY(chat.limited);
    Script &claude = chat.claude;
    LimitBot &bot = chat.bot;

    bot.pressHold(stranger);
    QVERIFY(bot.server.waitForCall(QStringLiteral("answerCallbackQuery")));
    QCOMPARE(bot.server.lastCall(QStringLiteral("answerCallbackQuery")).str("text"), BotTexts::buttonRefusal);
    QTest::qWait(200);
    QVERIFY(!bot.service->holds().isHeld(privateChat));
    QVERIFY(!QFile::exists(holdsFile()));

    // Data the bot never gave, from the allowed user: nothing is held either.
    bot.server.pushCallbackQuery(FakeBotApiServer::callbackQuery(privateChat, 1, QStringLiteral("l|zz")));
    QVERIFY(bot.server.waitForCall(QStringLiteral("answerCallbackQuery"), 2));
    QCOMPARE(bot.server.lastCall(QStringLiteral("answerCallbackQuery")).str("text"), BotTexts::limitHoldExpired);
    QVERIFY(!bot.service->holds().isHeld(privateChat));
}

void TestUsageLimits::warningLineEndsTheAnswer_data()
{
    QTest::addColumn<double>("utilization");
    QTest::addColumn<qsizetype>("answerLength");
    QTest::addColumn<int>("messages"); // answer pieces, the line included
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("formatted"); // claude's **Answer** as bold

    QTest::newRow("92 %: the answer ends with the line") << 0.92 << qsizetype(40) << 1 << true << false;
    QTest::newRow("a full piece: the line on its own") << 0.92 << qsizetype(3990) << 2 << true << false;
    QTest::newRow("85 %: no line") << 0.85 << qsizetype(40) << 1 << false << false;
    QTest::newRow("formatted: the bold and the time in one message")
        << 0.92 << qsizetype(40) << 1 << true << true;
}

void TestUsageLimits::warningLineEndsTheAnswer()
{
    QFETCH(double, utilization);
    QFETCH(qsizetype, answerLength);
    QFETCH(int, messages);
    QFETCH(bool, warned);
    QFETCH(bool, formatted);
    const QString answer = QStringLiteral("Answer 🙂 ") + QString(answerLength - 9, QLatin1Char('a'));
    const QString written = formatted ? QStringLiteral("**Answer**") + answer.mid(6) : answer;
    const qint64 reset = nowSeconds() + 7200;
    Script claude;
    // As claude prints it: after the model's message, before the result.
    claude.setInteractive(json::array(
        {json::array({Script::event(Script::assistantText(written)),
                      Script::rateLimit({{"resetsAt", reset}, {"utilization", utilization}}),
                      Script::event(Script::result(written))})}));
    LimitBot bot(newProject(), dataFolder(), formatted);
    QVERIFY(bot.started);
    bot.send(QStringLiteral("hello"));
    QVERIFY(bot.waitForTextStarting(QStringLiteral("Answer")));
    QVERIFY(bot.idle());
    QTest::qWait(150);

    QList<FakeBotApiServer::Call> pieces = bot.messages();
    pieces.removeFirst(); // "Thinking..."
    QCOMPARE(pieces.size(), messages);
    const FakeBotApiServer::Call last = pieces.last();
    const QString line = QStringLiteral("⚠️ 92 % of your 5-hour limit is used; it resets ");
    if (!warned) {
        QCOMPARE(last.str("text"), answer);
        QVERIFY(!last.has("entities"));
        return;
    }
    const auto [shown, unixTime] = dateTimeOf(last);
    QCOMPARE(unixTime, reset);
    QVERIFY(shown.endsWith(QStringLiteral(" UTC")));
    const QString lineText = line + shown + QLatin1Char('.');
    QCOMPARE(last.str("text"), messages == 1 ? answer + QStringLiteral("\n\n") + lineText : lineText);
    QCOMPARE(pieces.first().str("text").startsWith(answer.left(30)), true);
    if (formatted)
        QCOMPARE(QString::fromStdString(last.params.at("entities").at(0).dump()),
                 QStringLiteral(R"({"length":6,"offset":0,"type":"bold"})"));
}

QTEST_MAIN(TestUsageLimits)
#include "tst_usagelimits.moc"
