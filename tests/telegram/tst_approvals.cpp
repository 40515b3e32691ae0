// Approving claude's tool use and answering its questions from the chat, end
// to end: a real TelegramBotService (permission prompts on) against the fake
// Bot API server, with the fake claude asking on its approval channel.

#include "support/AsyncTest.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/QuickBotEnvironment.h"
#include "support/TestHome.h"
#include "claude/InteractiveClaudeSession.h"
#include "logging/LogService.h"
#include "telegram/ChatStates.h"
#include "telegram/TelegramBotService.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using json = nlohmann::json;
using Script = FakeClaudeScript;
using Call = FakeBotApiServer::Call;

Q_DECLARE_METATYPE(nlohmann::json)

namespace {

constexpr qint64 chat = 1609506098; // the allowed user's private chat
const FakeTelegramUser stranger{4242, QStringLiteral("Eve"), QStringLiteral("eve"), false};
const QString stale = QStringLiteral("This request is no longer pending.");
const QString cancelledReply = QStringLiteral("Cancelled current operation.");

// A started bot that asks before tool use, and what it did.
struct ApprovalBot
{
    explicit ApprovalBot(const QString &projectPath, const std::function<void(BotEnvironment &)> &adjust = {})
    {
        BotEnvironment environment = quickBotEnvironment(server.url());
        environment.timings.typingInterval = 200ms;
        environment.timings.statusPhraseInterval = 250ms;
        environment.timings.statusActivityThrottle = 50ms;
        environment.timings.claudeKillGrace = 1s;
        if (adjust)
            adjust(environment);
        service = std::make_unique<TelegramBotService>(
            QList<qint64>{chat}, server.token(), [this](const QString &line) { lines << line; }, [] {}, projectPath,
            false, environment);
        started = AsyncTest::settle(service->start()).value.value_or(false) && server.waitForCall("getUpdates");
    }
    ~ApprovalBot()
    {
        (void)AsyncTest::settle(service->stop());
        service.reset();
    }

    void send(const QString &text) { server.pushMessage(FakeBotApiServer::textMessage(chat, text)); }
    void press(const Call &message, const QString &data, const FakeTelegramUser &from = {})
    {
        server.pushCallbackQuery(FakeBotApiServer::callbackQuery(chat, message.sentMessageId, data, from));
    }
    // The data of the button labelled label on message.
    static QString button(const Call &message, const QString &label)
    {
        for (const json &row : message.params["reply_markup"]["inline_keyboard"]) {
            for (const json &button : row) {
                if (QString::fromStdString(button["text"].get<std::string>()) == label)
                    return QString::fromStdString(button["callback_data"].get<std::string>());
            }
        }
        return QString();
    }
    static QStringList labels(const json &markup)
    {
        QStringList result;
        for (const json &row : markup["inline_keyboard"]) {
            for (const json &button : row)
                result << QString::fromStdString(button["text"].get<std::string>());
        }
        return result;
    }
    // The nth message sent whose text starts with start, once it has been answered.
    Call waitForMessage(const QString &start, int nth = 0, int timeoutMs = 8000)
    {
        Call found;
        (void)QTest::qWaitFor(
            [&] {
                int seen = 0;
                for (const Call &call : server.calls("sendMessage")) {
                    if (call.str("text").startsWith(start) && call.sentMessageId != 0 && seen++ == nth) {
                        found = call;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        // The server has answered; the bot reads that answer a moment later. A
        // press that overtook it would be refused as stale.
        QTest::qWait(50);
        return found;
    }
    QStringList texts() const
    {
        QStringList result;
        for (const Call &call : server.calls("sendMessage"))
            result << call.str("text");
        return result;
    }
    bool waitForText(const QString &text, int timeoutMs = 8000) const
    {
        return QTest::qWaitFor([&] { return texts().contains(text); }, timeoutMs);
    }
    // The edits of message, in order.
    QList<Call> edits(const Call &message) const
    {
        QList<Call> result;
        for (const Call &call : server.calls("editMessageText")) {
            if (call.integer("message_id") == message.sentMessageId)
                result << call;
        }
        return result;
    }
    // The last edit of message, once its text ends with ending.
    Call waitForEdit(const Call &message, const QString &ending, int timeoutMs = 8000) const
    {
        Call found;
        (void)QTest::qWaitFor(
            [&] {
                const QList<Call> all = edits(message);
                if (all.isEmpty() || !all.last().str("text").endsWith(ending))
                    return false;
                found = all.last();
                return true;
            },
            timeoutMs);
        return found;
    }
    QString lastCallbackAnswer() const
    {
        const Call answer = server.lastCall("answerCallbackQuery");
        return answer.has("text") ? answer.str("text") : QString();
    }

    FakeBotApiServer server;
    QStringList lines;
    std::unique_ptr<TelegramBotService> service;
    bool started = false;
};

json writeAsk()
{
    return Script::ask("Write", {{"file_path", "/work/app/notes.txt"}, {"content", "line one\nline two"}},
                       {{"suggestions", json::array({Script::setModeSuggestion()})}});
}

json questions()
{
    return json::array({Script::question("Which database should we use?", "Database", {"PostgreSQL", "SQLite"}),
                        Script::question("Which features do you want?", "Features", {"Auth", "Search", "Export"}, true)});
}

} // namespace

class TestApprovals : public QObject
{
    Q_OBJECT
    TestHome _home;
    int _projects = 0;
    std::unique_ptr<Script> _script;

    QString newProject()
    {
        const QString path = _home.filePath(QStringLiteral("projects/p%1").arg(++_projects));
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        _home.installFakeClaude();
        const auto started = AsyncTest::settle(LogService::instance().init());
        QVERIFY2(started.succeeded(), qPrintable(started.error));
    }
    void init() { _script = std::make_unique<Script>(); }
    void cleanup() { _script.reset(); }

    void buttonsDecideTheRequest_data();
    void buttonsDecideTheRequest();
    void questionsAreAnsweredOneByOne();
    void twoRequestsInOneTurn();
    void textWhilePending_data();
    void textWhilePending();
    void cancelKeepsTheProcess_data();
    void cancelKeepsTheProcess();
    void strangersPressNothing();
    void stalePresses_data();
    void stalePresses();
    void requestBetweenTurnsHoldsOffTheIdleStop();
    void unansweredRequestTimesOut();
    void stoppingTheBotDropsPendingRequests();
    void unreadableRequestIsDeniedAndTheChatTold();
    void longRequestsAreCutToFit_data();
    void longRequestsAreCutToFit();
    void requestThatCannotBeShownIsRefusedAndTold();
};

void TestApprovals::buttonsDecideTheRequest_data()
{
    QTest::addColumn<json>("ask");
    QTest::addColumn<QString>("shown");       // the request message
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QString>("outcome");     // what the fake made of the answer
    QTest::addColumn<json>("permissions");    // updatedPermissions sent
    QTest::addColumn<QString>("edited");      // the line the message gains
    QTest::addColumn<QString>("logged");      // the activity log's line of the press

    const QStringList withSession{"Allow", "Deny", "Allow for this session"};
    QTest::newRow("allow a command")
        << Script::askBash("touch x", "Create x") << "🔐 Claude wants to use Bash\nCreate x\n$ touch x" << withSession
        << "Allow" << "allow" << json() << "✅ Allowed" << "Allowed: Bash";
    QTest::newRow("deny a command")
        << Script::askBash("touch x") << "🔐 Claude wants to use Bash\n$ touch x" << withSession << "Deny" << "deny"
        << json() << "❌ Denied" << "Denied: Bash";
    QTest::newRow("a command's rule for the session, never in the project")
        << Script::askBash("touch x") << "🔐 Claude wants to use Bash\n$ touch x" << withSession
        << "Allow for this session" << "allow"
        << json::array({{{"type", "addRules"},
                         {"rules", json::array({{{"toolName", "Bash"}, {"ruleContent", "touch x *"}}})},
                         {"behavior", "allow"},
                         {"destination", "session"}}})
        << "✅ Allowed for this session" << "Allowed for this session: Bash";
    QTest::newRow("file edits for the session")
        << writeAsk() << "🔐 Claude wants to use Write\n📄 /work/app/notes.txt\n\nline one\nline two"
        << QStringList{"Allow", "Deny", "Allow all edits for this session"} << "Allow all edits for this session"
        << "allow" << json::array({{{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}}})
        << "✅ Allowed for this session" << "Allowed for this session: Write";
    QTest::newRow("no session-wide offer")
        << Script::ask("WebFetch", {{"url", "https://example.com/a"}, {"prompt", "summarise"}},
                       {{"suggestions", json::array()}})
        << "🔐 Claude wants to use WebFetch\n🌐 https://example.com/a" << QStringList{"Allow", "Deny"} << "Allow"
        << "allow" << json() << "✅ Allowed" << "Allowed: WebFetch";
}

void TestApprovals::buttonsDecideTheRequest()
{
    QFETCH(json, ask);
    QFETCH(QString, shown);
    QFETCH(QStringList, buttons);
    QFETCH(QString, pressed);
    QFETCH(QString, outcome);
    QFETCH(json, permissions);
    QFETCH(QString, edited);
    QFETCH(QString, logged);
    _script->setInteractive(json::array({json::array({ask, Script::finish("all done")})}));
    const QString project = newProject();
    ApprovalBot bot(project);
    QVERIFY(bot.started);

    bot.send(QStringLiteral("do it"));
    const Call request = bot.waitForMessage(QStringLiteral("🔐"));
    QCOMPARE(request.str("text"), shown);
    QCOMPARE(ApprovalBot::labels(request.params["reply_markup"]), buttons);
    // The status message says what claude waits for.
    const Call thinking = bot.waitForMessage(QStringLiteral("Thinking..."));
    QVERIFY(QTest::qWaitFor([&] {
        const QList<Call> edits = bot.edits(thinking);
        return !edits.isEmpty() && edits.last().str("text").contains(QStringLiteral("Waiting for your approval"));
    }, 5000));
    // The key is the bot's own: nothing of claude's request travels in a button.
    const QString data = ApprovalBot::button(request, pressed);
    QVERIFY(data.startsWith(QStringLiteral("p|")));
    QVERIFY(data.size() <= 20);

    bot.press(request, data);
    QVERIFY(bot.waitForText(QStringLiteral("all done")));
    const auto answers = _script->answers();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().outcome, outcome);
    QVERIFY(answers.first().valid);
    const json decision = answers.first().decision();
    QCOMPARE(decision.value("updatedPermissions", json()).dump(), permissions.dump());
    if (outcome == QLatin1String("allow"))
        QCOMPARE(decision["updatedInput"].dump(), ask["ask"]["input"].dump());
    QVERIFY(!QFileInfo::exists(project + QStringLiteral("/.claude/settings.local.json")));

    const Call edit = bot.waitForEdit(request, QStringLiteral("\n\n") + edited);
    QCOMPARE(edit.str("text"), shown + QStringLiteral("\n\n") + edited);
    QCOMPARE(ApprovalBot::labels(edit.params["reply_markup"]), QStringList());
    QVERIFY(bot.lastCallbackAnswer().isEmpty());
    // The activity log says what the press meant, not the button's data.
    QVERIFY2(bot.lines.contains(logged), qPrintable(bot.lines.join('\n')));
    QVERIFY(bot.lines.filter(data).isEmpty());
}

void TestApprovals::questionsAreAnsweredOneByOne()
{
    _script->setInteractive(json::array({json::array({Script::askQuestions(questions()), Script::finish("noted")})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(QStringLiteral("set up the app"));

    const Call first = bot.waitForMessage(QStringLiteral("❓"));
    const Call second = bot.waitForMessage(QStringLiteral("❓"), 1);
    QCOMPARE(first.str("text"), QStringLiteral("❓ Claude asks (1/2): Database\nWhich database should we use?\n\n"
                                                "• PostgreSQL\n• SQLite\n\n"
                                                "Choose one, or type your own answer."));
    QCOMPARE(ApprovalBot::labels(first.params["reply_markup"]), (QStringList{"PostgreSQL", "SQLite"}));
    QCOMPARE(ApprovalBot::labels(second.params["reply_markup"]), (QStringList{"☐ Auth", "☐ Search", "☐ Export", "Done"}));

    bot.press(first, ApprovalBot::button(first, QStringLiteral("SQLite")));
    QVERIFY(bot.waitForEdit(first, QStringLiteral("✅ SQLite")).serial >= 0);
    // Ticks show on the buttons; nothing goes to claude before Done.
    bot.press(second, ApprovalBot::button(second, QStringLiteral("☐ Export")));
    QVERIFY(QTest::qWaitFor([&] { return bot.edits(second).size() == 1; }, 5000));
    QCOMPARE(ApprovalBot::labels(bot.edits(second).last().params["reply_markup"]),
             (QStringList{"☐ Auth", "☐ Search", "☑ Export", "Done"}));
    bot.press(second, ApprovalBot::button(second, QStringLiteral("☐ Auth")));
    QVERIFY(QTest::qWaitFor([&] { return bot.edits(second).size() == 2; }, 5000));
    QVERIFY(_script->answers().isEmpty());
    bot.press(second, ApprovalBot::button(second, QStringLiteral("Done")));

    QVERIFY(bot.waitForText(QStringLiteral("noted")));
    QCOMPARE(bot.waitForEdit(second, QStringLiteral("✅ Auth, Export")).serial >= 0, true);
    const auto answers = _script->answers();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().outcome, QStringLiteral("allow"));
    const json input = answers.first().decision()["updatedInput"];
    QCOMPARE(input["answers"].dump(),
             json({{"Which database should we use?", "SQLite"}, {"Which features do you want?", "Auth, Export"}}).dump());
    QCOMPARE(input["questions"].dump(), questions().dump());
    QCOMPARE(bot.lines.filter(QRegularExpression(QStringLiteral("^(Answered|Ticked|Unticked): "))),
             (QStringList{"Answered: SQLite", "Ticked: Export", "Ticked: Auth", "Answered: Auth, Export"}));
}

void TestApprovals::twoRequestsInOneTurn()
{
    _script->setInteractive(json::array({json::array(
        {Script::askBash("touch a"), Script::askBash("rm b"), Script::finish("half done")})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(QStringLiteral("two things"));

    const Call first = bot.waitForMessage(QStringLiteral("🔐"));
    bot.press(first, ApprovalBot::button(first, QStringLiteral("Allow")));
    const Call second = bot.waitForMessage(QStringLiteral("🔐"), 1);
    QCOMPARE(second.str("text"), QStringLiteral("🔐 Claude wants to use Bash\n$ rm b"));
    bot.press(second, ApprovalBot::button(second, QStringLiteral("Deny")));
    QVERIFY(bot.waitForText(QStringLiteral("half done")));
    const auto answers = _script->answers();
    QCOMPARE(answers.size(), 2);
    QCOMPARE(answers[0].outcome, QStringLiteral("allow"));
    QCOMPARE(answers[1].outcome, QStringLiteral("deny"));
}

void TestApprovals::textWhilePending_data()
{
    QTest::addColumn<json>("ask");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<json>("decision");   // the part of the answer that matters
    QTest::addColumn<QString>("notice");  // sent to the chat besides the edit ("" none)

    QTest::newRow("a tool call is refused with the text")
        << Script::askBash("npm publish") << "deny"
        << json{{"message", "The user replied instead of answering: publish to the staging registry instead"}}
        << "❌ Denied the pending request. Claude gets your message as the reason.";
    QTest::newRow("a question takes the text as its answer")
        << Script::askQuestions(json::array({Script::question("Which database should we use?", "Database",
                                                              {"PostgreSQL", "SQLite"})}))
        << "allow"
        << json{{"answers", {{"Which database should we use?", "publish to the staging registry instead"}}}} << "";
}

void TestApprovals::textWhilePending()
{
    QFETCH(json, ask);
    QFETCH(QString, outcome);
    QFETCH(json, decision);
    QFETCH(QString, notice);
    _script->setInteractive(json::array({json::array({ask, Script::finish("understood")})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(QStringLiteral("ship it"));
    const Call request = bot.waitForMessage(outcome == QLatin1String("deny") ? QStringLiteral("🔐") : QStringLiteral("❓"));

    bot.send(QStringLiteral("publish to the staging registry instead"));
    QVERIFY(bot.waitForText(QStringLiteral("understood")));
    const auto answers = _script->answers();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().outcome, outcome);
    const json sent = answers.first().decision();
    for (auto it = decision.begin(); it != decision.end(); ++it) {
        const json &value = it.key() == "answers" ? sent["updatedInput"]["answers"] : sent[it.key()];
        QCOMPARE(value.dump(), it.value().dump());
    }
    // The text went to the request, not to claude as a prompt of its own.
    QCOMPARE(_script->stdinLines().filter(QStringLiteral("\"type\":\"user\"")).size(), 1);
    QVERIFY(_script->logged("absorbed").isEmpty());
    QVERIFY(!bot.texts().contains(QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send "
                                                 "/cancel to stop it.")));
    QVERIFY(bot.edits(request).size() == 1);
    if (!notice.isEmpty())
        QVERIFY(bot.texts().contains(notice));
}

void TestApprovals::cancelKeepsTheProcess_data()
{
    QTest::addColumn<bool>("whileAsking");
    QTest::newRow("while a request is pending") << true;
    QTest::newRow("while an allowed tool runs") << false;
}

void TestApprovals::cancelKeepsTheProcess()
{
    QFETCH(bool, whileAsking);
    _script->setInteractive(json::array({json::array({Script::askBash("make all", {}, {{"runMs", 20000}}),
                                                      Script::finish("built")}),
                                         json::array({Script::echoPrompt()})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(QStringLiteral("build"));
    const Call request = bot.waitForMessage(QStringLiteral("🔐"));
    if (!whileAsking) {
        bot.press(request, ApprovalBot::button(request, QStringLiteral("Allow")));
        QVERIFY(QTest::qWaitFor([&] { return _script->answers().size() == 1; }, 5000));
    }

    bot.send(QStringLiteral("/cancel"));
    QVERIFY(bot.waitForText(cancelledReply));
    QVERIFY(QTest::qWaitFor([&] { return !bot.service->chats().isBusy(); }, 5000));
    if (whileAsking) {
        QCOMPARE(_script->answers().first().outcome, QStringLiteral("interrupt"));
        QVERIFY(bot.waitForEdit(request, QStringLiteral("⏹ Cancelled.")).serial >= 0);
    }
    // A pending request is refused with an interrupt, which ends the turn
    // already; a running tool is interrupted.
    QVERIFY(!_script->logged("interrupt").isEmpty());
    if (!whileAsking)
        QCOMPARE(_script->logged("interrupt").last()["during"].get<std::string>(), std::string("tool"));

    // The next message continues the conversation in the same process.
    bot.send(QStringLiteral("and now?"));
    QVERIFY(bot.waitForText(QStringLiteral("and now?")));
    QCOMPARE(_script->callCount(), 1);
    QVERIFY(!bot.texts().contains(QStringLiteral("built")));
}

void TestApprovals::strangersPressNothing()
{
    _script->setInteractive(json::array({json::array({Script::askBash("touch x"), Script::finish("done")})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(QStringLiteral("go"));
    const Call request = bot.waitForMessage(QStringLiteral("🔐"));

    const int answered = bot.server.callCount("answerCallbackQuery");
    bot.press(request, ApprovalBot::button(request, QStringLiteral("Allow")), stranger);
    QVERIFY(bot.server.waitForCall("answerCallbackQuery", answered + 1));
    QCOMPARE(bot.lastCallbackAnswer(), QStringLiteral("Not authorized"));
    QTest::qWait(200);
    QVERIFY(_script->answers().isEmpty());
    QVERIFY(bot.edits(request).isEmpty());

    bot.press(request, ApprovalBot::button(request, QStringLiteral("Allow")));
    QVERIFY(bot.waitForText(QStringLiteral("done")));
}

void TestApprovals::stalePresses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("pressed twice") << "twice";
    QTest::newRow("process gone") << "processGone";
    QTest::newRow("another message's button") << "otherMessage";
    QTest::newRow("made-up key") << "madeUp";
}

void TestApprovals::stalePresses()
{
    QFETCH(QString, kind);
    _script->setInteractive(json::array({json::array({Script::askBash("touch x"), Script::finish("done")})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(QStringLiteral("go"));
    const Call request = bot.waitForMessage(QStringLiteral("🔐"));
    QString data = ApprovalBot::button(request, QStringLiteral("Allow"));
    Call target = request;

    if (kind == QLatin1String("twice")) {
        bot.press(request, data);
        QVERIFY(bot.waitForText(QStringLiteral("done")));
    } else if (kind == QLatin1String("processGone")) {
        InteractiveClaudeSession *session = bot.service->chats().interactiveFor(chat).get();
        QVERIFY(AsyncTest::settle(session->stop()).succeeded());
        QVERIFY(bot.waitForEdit(request, QStringLiteral("⚠️ Dropped: Claude's process ended.")).serial >= 0);
    } else if (kind == QLatin1String("otherMessage")) {
        target = bot.waitForMessage(QStringLiteral("Thinking..."));
    } else {
        data = data.section(QLatin1Char('|'), 0, 1) + QStringLiteral("|zz|a");
    }
    const int answered = bot.server.callCount("answerCallbackQuery");
    const qsizetype editsBefore = bot.edits(request).size();
    const int answersBefore = int(_script->answers().size());
    bot.press(target, data);
    QVERIFY(bot.server.waitForCall("answerCallbackQuery", answered + 1));
    QCOMPARE(bot.lastCallbackAnswer(), stale);
    QVERIFY(bot.lines.contains(QStringLiteral("Button pressed on a request that is no longer pending")));
    QTest::qWait(150);
    QCOMPARE(_script->answers().size(), answersBefore);
    QCOMPARE(bot.edits(request).size(), editsBefore);
}

void TestApprovals::requestBetweenTurnsHoldsOffTheIdleStop()
{
    // A background task's request comes after the turn's result, while the chat is idle.
    _script->setInteractive(json::array({json::array(
        {Script::finish("started in the background"), Script::sleepMs(50),
         Script::askBash("curl example.com", {}, {{"agentId", "a7"}})})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    bot.service->chats().interactiveFor(chat)->idleTimeout = 200ms;
    bot.send(QStringLiteral("research it"));
    const Call request = bot.waitForMessage(QStringLiteral("🔐 Claude wants to use Bash (subagent)"));
    QVERIFY(bot.waitForText(QStringLiteral("started in the background")));
    QVERIFY(QTest::qWaitFor([&] { return !bot.service->chats().isBusy(); }, 5000));
    QTest::qWait(500);
    QVERIFY(bot.service->chats().interactiveFor(chat)->hasProcess());

    bot.press(request, ApprovalBot::button(request, QStringLiteral("Deny")));
    QVERIFY(bot.waitForEdit(request, QStringLiteral("❌ Denied")).serial >= 0);
    QCOMPARE(_script->answers().first().outcome, QStringLiteral("deny"));
    QVERIFY(QTest::qWaitFor([&] { return !bot.service->chats().interactiveFor(chat)->hasProcess(); }, 5000));
}

void TestApprovals::unansweredRequestTimesOut()
{
    _script->setInteractive(json::array({json::array({Script::askBash("touch x"), Script::finish("gave up")})}));
    ApprovalBot bot(newProject(), [](BotEnvironment &environment) { environment.timings.approvalTimeout = 300ms; });
    QVERIFY(bot.started);
    bot.send(QStringLiteral("go"));
    const Call request = bot.waitForMessage(QStringLiteral("🔐"));
    QVERIFY(bot.waitForText(QStringLiteral("gave up")));
    QCOMPARE(_script->answers().first().outcome, QStringLiteral("deny"));
    QCOMPARE(_script->answers().first().decision()["message"].dump(), json("No answer from the user within 300 ms.").dump());
    QVERIFY(bot.waitForEdit(request, QStringLiteral("⌛ No answer within 300 ms: denied.")).serial >= 0);
}

void TestApprovals::stoppingTheBotDropsPendingRequests()
{
    _script->setInteractive(json::array({json::array({Script::askBash("touch x"), Script::finish("never")})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(QStringLiteral("go"));
    const Call request = bot.waitForMessage(QStringLiteral("🔐"));
    QVERIFY(AsyncTest::settle(bot.service->stop()).succeeded());
    QVERIFY(bot.waitForEdit(request, QStringLiteral("⚠️ Dropped: the bot was stopped.")).serial >= 0);
    QVERIFY(_script->answers().isEmpty());
    QVERIFY(!bot.service->chats().interactiveFor(chat)->hasProcess());
}

void TestApprovals::unreadableRequestIsDeniedAndTheChatTold()
{
    // An input nested far deeper than anything is read: copying or writing it
    // out would take the application down.
    const QString deep = QString(80000, '[') + QString(80000, ']');
    _script->setInteractive(
        json::array({json::array({Script::ask("Bash", json::object(), {{"inputText", deep.toStdString()}}),
                                  Script::finish("went on without it")})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);

    bot.send(QStringLiteral("do it"));
    QVERIFY(bot.waitForText(QStringLiteral("went on without it")));
    QVERIFY(bot.texts().contains(
        QStringLiteral("⚠️ Claude asked to use Bash, but its request could not be read, so it was denied.")));
    for (const QString &text : bot.texts())
        QVERIFY2(!text.startsWith(QStringLiteral("🔐")), qPrintable(text));
    const auto answers = _script->answers();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().outcome, QStringLiteral("deny"));
}

void TestApprovals::longRequestsAreCutToFit_data()
{
    QTest::addColumn<json>("ask");
    QTest::addColumn<QString>("start"); // what the message begins with
    QTest::addColumn<QString>("press"); // the button pressed

    const std::string huge(6000, 'x');
    QTest::newRow("path") << Script::ask("Read", {{"file_path", "/" + huge}}) << "🔐 Claude wants to use Read\n📄 /xxx"
                          << "Allow";
    QTest::newRow("url") << Script::ask("WebFetch", {{"url", "https://example.com/" + huge}, {"prompt", "read"}})
                         << "🔐 Claude wants to use WebFetch\n🌐 https://example.com/xxx" << "Allow";
    QTest::newRow("tool name") << Script::ask(QStringLiteral("mcp__") + QString::fromStdString(huge), {{"a", 1}})
                               << "🔐 Claude wants to use mcp__xxx" << "Deny";
    QTest::newRow("question") << Script::askQuestions(json::array({Script::question(
                                     QString::fromStdString(huge), QStringLiteral("Long"), {"Yes", "No"})}))
                              << "❓ Claude asks: Long\nxxx" << "Yes";
}

void TestApprovals::longRequestsAreCutToFit()
{
    // A request too long for one message is shown cut, and answered as any other.
    QFETCH(json, ask);
    QFETCH(QString, start);
    QFETCH(QString, press);
    _script->setInteractive(json::array({json::array({ask, Script::finish("all done")})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    bot.send(QStringLiteral("go"));

    const Call request = bot.waitForMessage(start.left(2));
    QVERIFY2(request.serial >= 0, qPrintable(bot.texts().join(" | ").left(300)));
    QVERIFY(request.str("text").startsWith(start));
    QVERIFY(request.str("text").size() <= FakeBotApiServer::maxTextLength);
    bot.press(request, ApprovalBot::button(request, press));
    QVERIFY(bot.waitForText(QStringLiteral("all done")));
    QCOMPARE(_script->answers().size(), 1);
    QCOMPARE(_script->answers().first().outcome, press == QLatin1String("Deny") ? QStringLiteral("deny") : QStringLiteral("allow"));
    // Its decision fits in too.
    QTRY_COMPARE(bot.edits(request).size(), 1);
    QVERIFY(bot.edits(request).first().str("text").size() <= FakeBotApiServer::maxTextLength);
}

void TestApprovals::requestThatCannotBeShownIsRefusedAndTold()
{
    _script->setInteractive(json::array({json::array({Script::askBash("touch x"), Script::finish("went on without")})}));
    ApprovalBot bot(newProject());
    QVERIFY(bot.started);
    // "Thinking..." goes through; Telegram refuses the request's message.
    bot.server.injectFault(QStringLiteral("sendMessage"), FakeBotApiServer::Fault::delay(0));
    bot.server.injectFault(QStringLiteral("sendMessage"),
                           FakeBotApiServer::Fault::rawAnswer(
                               400, R"({"ok":false,"error_code":400,"description":"Bad Request: BUTTON_DATA_INVALID"})"));
    bot.send(QStringLiteral("go"));

    QVERIFY(bot.waitForText(QStringLiteral("⚠️ Claude asked to use Bash, but the request could not be shown here, so it "
                                           "was refused.")));
    QVERIFY(bot.waitForText(QStringLiteral("went on without")));
    QCOMPARE(_script->answers().size(), 1);
    QCOMPARE(_script->answers().first().outcome, QStringLiteral("deny"));
    QCOMPARE(_script->answers().first().decision()["message"].dump(),
             json("The request could not be shown to the user on Telegram.").dump());
}

QTEST_GUILESS_MAIN(TestApprovals)
#include "tst_approvals.moc"
