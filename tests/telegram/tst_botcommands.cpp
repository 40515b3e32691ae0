// The bot's slash commands and the session picker's buttons, end to end: a
// real TelegramBotService against the fake Bot API server, with the fake
// claude and session files under a temporary home.

#include "support/QuickBotEnvironment.h"
#include "support/AsyncTest.h"
#include "support/FileContent.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"
#include "claude/ClaudeSpawner.h"
#include "claude/SessionFiles.h"
#include "telegram/ChatStates.h"
#include "claude/InteractiveClaudeSession.h"
#include "logging/LogService.h"
#include "telegram/TelegramBotService.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>

using namespace std::chrono_literals;
using Script = FakeClaudeScript;
using ojson = nlohmann::ordered_json; // session file lines keep their member order
using json = nlohmann::json;

namespace {

constexpr qint64 allowedUser = 1609506098; // the default sender of the fake server's messages
const FakeTelegramUser stranger{4242, QStringLiteral("Eve"), QStringLiteral("eve"), false};
const QString refusal = QStringLiteral("You are not authorized to use this bot.");
const QString busyNotice =
    QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it.");
const QString noPendingNotice = QStringLiteral("No pending message. Please resend.");
const QString invalidChoice = QStringLiteral("Error: Invalid session ID: ");

BotEnvironment quickEnvironment(const QUrl &server)
{
    BotEnvironment environment = quickBotEnvironment(server);
    environment.helpPageUrl = QStringLiteral("https://help.pendrel.test/guides");
    environment.timings.typingInterval = 400ms;
    environment.timings.statusPhraseInterval = 500ms;
    environment.timings.statusActivityThrottle = 300ms;
    environment.telegramOptions.maxRetryAfter = std::chrono::seconds(120);
    return environment;
}

QByteArray jsonLine(const ojson &value)
{
    return QByteArray::fromStdString(value.dump());
}

// A user entry carrying one base64 image of imageChars characters.
QByteArray imageEntry(int imageChars)
{
    const ojson image = {{"type", "image"},
                         {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", std::string(imageChars, 'B')}}}};
    return jsonLine({{"type", "user"}, {"message", {{"role", "user"}, {"content", ojson::array({image})}}}});
}

QByteArray signedThinkingEntry(int signatureChars)
{
    const ojson content = ojson::array({{{"type", "thinking"}, {"thinking", "Let me look."}, {"signature", std::string(signatureChars, 'S')}},
                                        {{"type", "text"}, {"text", "Done."}}});
    return jsonLine({{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", content}}}});
}

QString mb(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

} // namespace

class TestBotCommands : public QObject
{
    Q_OBJECT
    TestHome _home; // for the whole run: the log file lives under it
    int _projects = 0;
    std::unique_ptr<FakeBotApiServer> _server;
    std::unique_ptr<TelegramBotService> _bot;
    QStringList _lines; // what the bot reported

    QString newProject()
    {
        const QString path = _home.filePath(QStringLiteral("projects/p%1").arg(++_projects));
        QDir().mkpath(path);
        return path;
    }
    QString project() const { return _bot->projectPath; }

    bool startBot(BotEnvironment environment)
    {
        _bot = std::make_unique<TelegramBotService>(QList<qint64>{allowedUser}, _server->token(),
                                                    [this](const QString &line) { _lines << line; }, [] {}, newProject(),
                                                    true, std::move(environment));
        const bool started = AsyncTest::settle(_bot->start()).value.value_or(false)
                             && _server->waitForCall(QStringLiteral("getUpdates"));
        _lines.clear(); // only what the commands report
        return started;
    }
    bool startBot() { return startBot(quickEnvironment(_server->url())); }

    // Pushes text into chatId and gives the texts of the first `replies` messages sent after it.
    QStringList send(qint64 chatId, const QString &text, int replies = 1, const FakeTelegramUser &from = {})
    {
        const int before = _server->callCount(QStringLiteral("sendMessage"));
        _server->pushMessage(FakeBotApiServer::textMessage(chatId, text, from));
        return repliesAfter(before, replies);
    }
    QStringList repliesAfter(int before, int replies, int timeoutMs = 5000)
    {
        if (!_server->waitForCall(QStringLiteral("sendMessage"), before + replies, timeoutMs))
            return {QStringLiteral("<no reply>")};
        QStringList texts;
        const auto calls = _server->calls(QStringLiteral("sendMessage"));
        for (qsizetype i = before; i < before + replies; ++i)
            texts << calls[i].str("text");
        return texts;
    }
    // No further message within a short while.
    bool quietAfter(int count, int ms = 150)
    {
        QTest::qWait(ms);
        return _server->callCount(QStringLiteral("sendMessage")) == count;
    }
    int sent() const { return _server->callCount(QStringLiteral("sendMessage")); }

    QString sessionFile(const QString &name, const QByteArray &content)
    {
        const QString folder = SessionFiles::sessionFolder(project());
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(content);
        return path;
    }
    QStringList backupsOf(const QString &path) const
    {
        const QFileInfo info(path);
        return QDir(info.path()).entryList({info.fileName() + QStringLiteral(".bak.*")}, QDir::Files);
    }

    void chooseSession(qint64 chatId, const QString &sessionId)
    {
        _bot->chats().selectSession(chatId, *SessionId::parse(sessionId));
    }
    QString chosenSession(qint64 chatId) const
    {
        const std::optional<SessionId> chosen = _bot->chats().selectedSession(chatId);
        return chosen ? chosen->text() : QString();
    }

    // A run of claude that goes on until it is stopped: a one-shot run of the
    // bot's runner, or an interactive turn of chatId.
    std::shared_ptr<AsyncTest::Outcome<void>> startHangingRun(bool interactive, qint64 chatId, Script &script)
    {
        if (interactive) {
            script.setInteractive(json::array({json::array({Script::hang()})}));
            return AsyncTest::start(_bot->chats().interactiveFor(chatId)->send(QStringLiteral("take your time"), [](const QString &) {},
                                                                         [](const QString &) {}, [](const QString &) {}));
        }
        script.setOneShot(json::array({Script::hang()}));
        ClaudeRunCallbacks callbacks;
        return AsyncTest::start(_bot->oneShotRunner().executeNewSession(callbacks, project(), QStringLiteral("take your time"), true));
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void strangersAreRefused_data();
    void strangersAreRefused();
    void buttonsOutsideTheRulesGetNoWork();
    void startAndHelpTexts_data();
    void startAndHelpTexts();
    void statusAndBusyRefusals_data();
    void statusAndBusyRefusals();
    void cancelWithNothingRunningKillsNothing();
    void cancelStopsTheRun_data();
    void cancelStopsTheRun();
    void contextSize_data();
    void contextSize();
    void sessionCommand_data();
    void sessionCommand();
    void stubThresholds_data();
    void stubThresholds();
    void pruneSessionFile();
    void noSessionFile_data();
    void noSessionFile();
    void rewriteFailureIsReported_data();
    void rewriteFailureIsReported();
    void sessionButtons_data();
    void sessionButtons();
    void cancelledMessageRunSendsNoNoOutputNotice_data();
    void cancelledMessageRunSendsNoNoOutputNotice();
    void buttonReplaysTheHeldPrompt_data();
    void buttonReplaysTheHeldPrompt();
    void rewritesRunOneAtATime();
    void rewriteStopsTheIdleProcessesFirst_data();
    void rewriteStopsTheIdleProcessesFirst();
};

void TestBotCommands::initTestCase()
{
    _home.installFakeClaude();
    const auto init = AsyncTest::settle(LogService::instance().init());
    QVERIFY2(init.succeeded(), qPrintable(init.error));
}

void TestBotCommands::init()
{
    _server = std::make_unique<FakeBotApiServer>();
    _lines.clear();
}

void TestBotCommands::cleanup()
{
    if (_bot)
        (void)AsyncTest::settle(_bot->stop());
    _bot.reset();
    _server.reset();
}

void TestBotCommands::strangersAreRefused_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command : {"/start", "/status", "/cancel", "/context", "/session clear", "/stub 10", "/prune", "/help",
                                "/help@el_mon_test_bot"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

void TestBotCommands::strangersAreRefused()
{
    QFETCH(QString, command);
    QVERIFY(startBot());
    Script script;
    const QString session = sessionFile(QStringLiteral("0123456789abcdef.jsonl"), imageEntry(80000) + '\n');
    const QByteArray before = readAll(session);

    QCOMPARE(send(700, command, 1, stranger), QStringList{refusal});
    QVERIFY(quietAfter(1));
    QVERIFY2(_lines.filter(QStringLiteral("Received")).isEmpty(), qPrintable(_lines.join('\n')));
    QCOMPARE(script.callCount(), 0);
    QCOMPARE(readAll(session), before);
    QVERIFY(backupsOf(session).isEmpty());
}

void TestBotCommands::buttonsOutsideTheRulesGetNoWork()
{
    QVERIFY(startBot());
    Script script;
    _bot->chats().holdPrompt(7, QStringLiteral("held prompt"));

    // A stranger's press gets the short answer and nothing else.
    _server->pushCallbackQuery(FakeBotApiServer::callbackQuery(7, 2746, QStringLiteral("session:new"), stranger));
    QVERIFY(_server->waitForCall(QStringLiteral("answerCallbackQuery")));
    QCOMPARE(_server->lastCall(QStringLiteral("answerCallbackQuery")).str("text"), QStringLiteral("Not authorized"));

    // A press without data, and one on no message at all, are not answered.
    _server->pushCallbackQuery(FakeBotApiServer::callbackQuery(7, 2746, std::nullopt));
    FakeBotApiServer::Json orphan = FakeBotApiServer::callbackQuery(7, 2746, QStringLiteral("session:new"));
    orphan.erase("message");
    _server->pushCallbackQuery(orphan);
    // Other data are answered and go no further.
    _server->pushCallbackQuery(FakeBotApiServer::callbackQuery(7, 2746, QStringLiteral("other:thing")));
    QVERIFY(_server->waitForCall(QStringLiteral("answerCallbackQuery"), 2));
    QVERIFY(quietAfter(0));
    QCOMPARE(_server->callCount(QStringLiteral("answerCallbackQuery")), 2);
    QVERIFY(!_server->lastCall(QStringLiteral("answerCallbackQuery")).has("text"));
    // Only a press that got through says so, and in words, not its data.
    QCOMPARE(_lines.filter(QStringLiteral("utton")), QStringList{QStringLiteral("Unknown button pressed")});
    QCOMPARE(script.callCount(), 0);
    QCOMPARE(_bot->chats().heldPrompt(7).value_or(QString()), QStringLiteral("held prompt"));
}

void TestBotCommands::startAndHelpTexts_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<FakeTelegramUser>("from");
    QTest::addColumn<QString>("helpPage");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("reply");

    const QString welcome = QStringLiteral(
        "🚀 *Welcome to Pendrel Vost!*\n\nI'm your personal coding assistant, powered by Claude Code running on your "
        "computer.\n\n*Quick tips to get started:*\n• Send me any coding task and I'll execute it in your project\n• Use "
        "clear, specific instructions for best results\n• I work best with version control (git) so you can review "
        "changes\n\n💡 *Pro tip:* When you code without me in this folder, use `claude -c` in your terminal for best "
        "continuity. This continues the same session so Claude remembers our previous work.\n\n*Try something like:*\n• "
        "\"Fix the TypeScript errors in src/\"\n• \"Add input validation to the login form\"\n• \"Run the tests and fix "
        "any failures\"\n\n*To cancel a command:*\n• \"/cancel\"\n\n");
    const QString ending = QStringLiteral("\n\nHappy coding! 💻");
    const QString page = QStringLiteral("https://help.pendrel.test/guides");
    const FakeTelegramUser noUsername{allowedUser, QStringLiteral("Mark"), std::nullopt, false};
    const FakeTelegramUser noNames{allowedUser, QString(), std::nullopt, false};

    QTest::newRow("start, help page configured")
        << "/start" << FakeTelegramUser{} << page << "Received /start from @g_booking"
        << welcome + QStringLiteral("📖 [Help & Guides](https://help.pendrel.test/guides)") + ending;
    QTest::newRow("start, help page not configured")
        << "/start" << FakeTelegramUser{} << "" << "Received /start from @g_booking"
        << welcome + QStringLiteral("📖 Help & Guides: the help page address is not configured in this build.") + ending;
    QTest::newRow("start from a user without username")
        << "/start@el_mon_test_bot" << noUsername << page << "Received /start from @Mark"
        << welcome + QStringLiteral("📖 [Help & Guides](https://help.pendrel.test/guides)") + ending;
    QTest::newRow("start from a user without names")
        << "/start" << noNames << page << "Received /start from @there"
        << welcome + QStringLiteral("📖 [Help & Guides](https://help.pendrel.test/guides)") + ending;
    QTest::newRow("help") << "/help" << FakeTelegramUser{} << page << ""
                          << "Commands:\n/start - Welcome message\n/status - Show bot status\n/context - Show context "
                             "size\n/session - Show current session\n/session clear - Reset to auto\n/stub [KB] - Strip "
                             "large attachments from session (default 50 KB)\n/prune - Drop dead thinking signatures + "
                             "dedupe edits (keeps history)\n/cancel - Cancel current operation\n/help - Show this help";
}

void TestBotCommands::startAndHelpTexts()
{
    QFETCH(QString, command);
    QFETCH(FakeTelegramUser, from);
    QFETCH(QString, helpPage);
    QFETCH(QString, report);
    QFETCH(QString, reply);
    BotEnvironment environment = quickEnvironment(_server->url());
    environment.helpPageUrl = helpPage;
    QVERIFY(startBot(environment));

    // Sent again on every /start: nothing records a welcome.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(send(31, command, 1, from), QStringList{reply});
        const auto call = _server->lastCall(QStringLiteral("sendMessage"));
        QCOMPARE(call.integer("chat_id"), 31);
        if (command.startsWith(QLatin1String("/start"))) {
            QCOMPARE(call.str("parse_mode"), QStringLiteral("Markdown"));
            QCOMPARE(call.str("link_preview_options"), QStringLiteral("{\"is_disabled\":true}"));
        } else {
            QVERIFY(!call.has("parse_mode"));
        }
    }
    const QStringList expectedLines = report.isEmpty() ? QStringList() : QStringList{report, report};
    QCOMPARE(_lines, expectedLines);
}

void TestBotCommands::statusAndBusyRefusals_data()
{
    QTest::addColumn<bool>("interactive");
    QTest::newRow("another chat's interactive turn") << true;
    QTest::newRow("a one-shot run") << false;
}

void TestBotCommands::statusAndBusyRefusals()
{
    QFETCH(bool, interactive);
    QVERIFY(startBot());
    Script script;
    const QString session = sessionFile(QStringLiteral("0123456789abcdef.jsonl"), imageEntry(80000) + '\n');
    const QByteArray content = readAll(session);
    const QString ready = QStringLiteral("Bot Status: Running\nClaude: Ready\nProject: ") + project();
    QCOMPARE(send(1, QStringLiteral("/status")), QStringList{ready});
    QCOMPARE(_lines, QStringList{QStringLiteral("Received /status command")});

    auto run = startHangingRun(interactive, 2, script);
    QVERIFY(QTest::qWaitFor([&] { return script.callCount() == 1; }, 5000));
    QCOMPARE(send(1, QStringLiteral("/status")),
             QStringList{QStringLiteral("Bot Status: Running\nClaude: Processing\nProject: ") + project()});
    QCOMPARE(send(1, QStringLiteral("/context")), QStringList{busyNotice});
    QCOMPARE(send(1, QStringLiteral("/stub 1")),
             QStringList{QStringLiteral("Claude is currently running. Wait for it to finish before stubbing.")});
    QCOMPARE(send(1, QStringLiteral("/prune")),
             QStringList{QStringLiteral("Claude is currently running. Wait for it to finish before pruning.")});
    QVERIFY(quietAfter(sent()));
    // Nothing was measured or rewritten.
    QCOMPARE(script.callCount(), 1);
    QCOMPARE(readAll(session), content);
    QVERIFY(backupsOf(session).isEmpty());
    QCOMPARE(_lines.size(), 2); // the two /status reports

    QCOMPARE(send(2, QStringLiteral("/cancel"), 1), QStringList{QStringLiteral("Cancelled current operation.")});
    QVERIFY(AsyncTest::waitFor(run, 5000));
    QCOMPARE(send(1, QStringLiteral("/status")), QStringList{ready});
}

void TestBotCommands::cancelWithNothingRunningKillsNothing()
{
    QVERIFY(startBot());
    Script script;
    // An interactive session between turns: its process waits for the next prompt.
    script.setInteractive(json::array({json::array({Script::event(Script::result(QStringLiteral("hi")))})}));
    InteractiveClaudeSession *session = _bot->chats().interactiveFor(5).get();
    QVERIFY(AsyncTest::settle(session->send(QStringLiteral("hello"), [](const QString &) {}, [](const QString &) {},
                                            [](const QString &) {}))
                .succeeded());
    QVERIFY(session->hasProcess());

    QCOMPARE(send(5, QStringLiteral("/cancel")), QStringList{QStringLiteral("Nothing to cancel.")});
    QCOMPARE(_lines, QStringList{QStringLiteral("Received /cancel command")});
    QTest::qWait(100);
    QVERIFY(session->hasProcess());
    QCOMPARE(script.callCount(), 1);
}

void TestBotCommands::cancelStopsTheRun_data()
{
    QTest::addColumn<bool>("interactive");
    QTest::newRow("interactive turn of the chat") << true;
    QTest::newRow("one-shot run") << false;
}

void TestBotCommands::cancelStopsTheRun()
{
    QFETCH(bool, interactive);
    QVERIFY(startBot());
    Script script;
    auto run = startHangingRun(interactive, 9, script);
    QVERIFY(QTest::qWaitFor([&] { return script.callCount() == 1; }, 5000));
    QVERIFY(!run->finished);

    QCOMPARE(send(9, QStringLiteral("/cancel")), QStringList{QStringLiteral("Cancelled current operation.")});
    QCOMPARE(_lines, QStringList{QStringLiteral("Received /cancel command")});
    QVERIFY(AsyncTest::waitFor(run, 5000));
    QVERIFY(run->succeeded());
    QVERIFY(!_bot->chats().isBusy());
    QCOMPARE(send(9, QStringLiteral("/cancel")), QStringList{QStringLiteral("Nothing to cancel.")});
}

void TestBotCommands::contextSize_data()
{
    QTest::addColumn<json>("steps");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("reports");

    const json usage = {{"input_tokens", 3}, {"cache_creation_input_tokens", 50000}, {"cache_read_input_tokens", 100000},
                         {"output_tokens", 12}};
    const json answer = {{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", "ok"},
                          {"session_id", "40e7b02d-c0f9-4876-9010-f514d4eb0603"}, {"usage", usage}};
    QTest::newRow("150000 tokens") << json::array({Script::event(answer)})
                                   << "Context: 150000 tokens (75.0% of 200k)\n├ Cache read: 100000\n└ Cache create: 50000"
                                   << QStringList{"Measuring context size...", "Context size: 150000 tokens"};
    json small = answer;
    small["usage"]["cache_read_input_tokens"] = 1;
    small["usage"]["cache_creation_input_tokens"] = 332;
    QTest::newRow("rounded to one decimal") << json::array({Script::event(small)})
                                            << "Context: 333 tokens (0.2% of 200k)\n├ Cache read: 1\n└ Cache create: 332"
                                            << QStringList{"Measuring context size...", "Context size: 333 tokens"};
    QTest::newRow("claude fails") << json::array({Script::toStderr(QStringLiteral("boom")), Script::exitWith(1)})
                                  << "Failed to measure context size." << QStringList{"Measuring context size..."};
    QTest::newRow("answer without usage") << json::array({Script::line(QStringLiteral("{\"type\":\"result\"}"))})
                                          << "Failed to measure context size." << QStringList{"Measuring context size..."};
}

void TestBotCommands::contextSize()
{
    QFETCH(json, steps);
    QFETCH(QString, reply);
    QFETCH(QStringList, reports);
    QVERIFY(startBot());
    Script script;
    script.setJson(steps);

    QCOMPARE(send(12, QStringLiteral("/context")), QStringList{reply});
    QTRY_COMPARE_WITH_TIMEOUT(_lines, reports, 2000); // the last report follows the reply
    QCOMPARE(_server->callCount(QStringLiteral("sendChatAction")), 1);
    QCOMPARE(_server->lastCall(QStringLiteral("sendChatAction")).str("action"), QStringLiteral("typing"));
    QCOMPARE(script.callCount(), 1);
    QVERIFY(script.argv().contains(QStringLiteral("json")));
    QCOMPARE(script.cwd(), project());
}

void TestBotCommands::sessionCommand_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("cleared");

    const QString id = QStringLiteral("40e7b02d-c0f9-4876-9010-f514d4eb0603");
    const QString shown = QStringLiteral("Current session: 40e7b02d...\n\nUse /session clear to reset.");
    const QString clearedReply = QStringLiteral("Session cleared. Next message will use most recent session.");
    const QString none = QStringLiteral("No session selected. Using most recent session (auto).");
    QTest::newRow("nothing chosen") << "" << "/session" << none << false;
    QTest::newRow("chosen: first 8 characters") << id << "/session" << shown << false;
    QTest::newRow("short ID shown whole") << "abc" << "/session" << "Current session: abc...\n\nUse /session clear to reset."
                                          << false;
    QTest::newRow("Clear is not clear") << id << "/session Clear" << shown << false;
    QTest::newRow("other argument shows") << id << "/session foo" << shown << false;
    QTest::newRow("clear") << id << "/session clear" << clearedReply << true;
    QTest::newRow("clear with blanks around") << id << "/session   clear  " << clearedReply << true;
    QTest::newRow("clear addressed to the bot") << id << "/session@el_mon_test_bot clear" << clearedReply << true;
    QTest::newRow("clear with nothing chosen") << "" << "/session clear" << clearedReply << true;
    QTest::newRow("two words are not clear") << id << "/session clear all" << shown << false;
}

void TestBotCommands::sessionCommand()
{
    QFETCH(QString, chosen);
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(bool, cleared);
    QVERIFY(startBot());
    if (!chosen.isEmpty())
        chooseSession(44, chosen);
    chooseSession(45, QStringLiteral("other-chat")); // another chat's choice stays

    QCOMPARE(send(44, command), QStringList{reply});
    QCOMPARE(_bot->chats().selectedSession(44).has_value(), !cleared && !chosen.isEmpty());
    QCOMPARE(chosenSession(45), QStringLiteral("other-chat"));
    QCOMPARE(_lines, cleared ? QStringList{QStringLiteral("Session cleared for chat 44")} : QStringList());
}

void TestBotCommands::stubThresholds_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("stubbed");
    // The file holds a 300,000- and a 202,000-character line: only 200 KB
    // (204,800 characters) tells them apart.
    QTest::newRow("/stub 200") << "/stub 200" << 200 << 1;
    QTest::newRow("/stub alone") << "/stub" << 50 << 2;
    QTest::newRow("/stub abc") << "/stub abc" << 50 << 2;
    QTest::newRow("/stub 0") << "/stub 0" << 50 << 2;
    QTest::newRow("/stub -5") << "/stub -5" << 50 << 2;
    QTest::newRow("/stub 12.5") << "/stub 12.5" << 50 << 2;
    QTest::newRow("blanks and the bot's name") << "/stub@el_mon_test_bot   200 " << 200 << 1;
    QTest::newRow("/stub 1000") << "/stub 1000" << 1000 << 0;
}

void TestBotCommands::stubThresholds()
{
    QFETCH(QString, command);
    QFETCH(int, threshold);
    QFETCH(int, stubbed);
    QVERIFY(startBot());
    const QByteArray large = imageEntry(300000);
    const QByteArray medium = imageEntry(202000 - 120);
    QVERIFY(medium.size() > 200000 && medium.size() < 204800);
    const QString path = sessionFile(QStringLiteral("5f1c9d2e-aaaa-bbbb-cccc-000000000001.jsonl"),
                                     jsonLine({{"type", "summary"}}) + '\n' + large + '\n' + medium + '\n');
    const qint64 before = QFileInfo(path).size();

    const QStringList replies = send(3, command, 2);
    const qint64 after = QFileInfo(path).size();
    const QStringList backups = backupsOf(path);
    QCOMPARE(backups.size(), 1);
    QCOMPARE(replies,
             (QStringList{QStringLiteral("Stubbing attachments >= %1KB from current session...").arg(threshold),
                          QStringLiteral("Done.\nSession: 5f1c9d2e...\nThreshold: %1 KB\nStubbed %2 attachment(s)\n%3 MB to "
                                         "%4 MB (saved %5 MB)\nBackup saved as %6")
                              .arg(threshold)
                              .arg(stubbed)
                              .arg(mb(before), mb(after), mb(before - after), backups.first())}));
    QCOMPARE(_lines, QStringList{QStringLiteral("Received /stub command (threshold %1KB)").arg(threshold)});
    QCOMPARE(readAll(path).count("attachment removed to save space"), stubbed);
    QVERIFY(quietAfter(sent()));
}

void TestBotCommands::pruneSessionFile()
{
    QVERIFY(startBot());
    const ojson edit = {{"type", "user"},
                        {"toolUseResult", {{"filePath", "/tmp/a.txt"}, {"oldString", std::string(100000, 'o')}, {"newString", ""}}}};
    const QString path = sessionFile(QStringLiteral("9a8b7c6d5e4f.jsonl"),
                                     signedThinkingEntry(400000) + '\n' + jsonLine(edit) + '\n' + signedThinkingEntry(400000)
                                         + '\n' + signedThinkingEntry(300000) + '\n');
    // An older session file is not the current one.
    const QString older = sessionFile(QStringLiteral("older.jsonl"), signedThinkingEntry(1000) + '\n');
    {
        QFile file(older);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    const qint64 before = QFileInfo(path).size();

    const QStringList replies = send(3, QStringLiteral("/prune"), 2);
    const qint64 after = QFileInfo(path).size();
    const QStringList backups = backupsOf(path);
    QCOMPARE(backups.size(), 1);
    QCOMPARE(replies, (QStringList{QStringLiteral("Pruning current session (signatures + dedupe)..."),
                                   QStringLiteral("Done.\nSession: 9a8b7c6d...\nRemoved 2 thinking signature(s)\nDeduped 1 "
                                                  "edit field(s)\n%1 MB to %2 MB (saved %3 MB)\nNo conversation history "
                                                  "removed.\nBackup saved as %4")
                                       .arg(mb(before), mb(after), mb(before - after), backups.first())}));
    QCOMPARE(mb(before), QStringLiteral("1.1"));
    QCOMPARE(mb(after), QStringLiteral("0.3"));
    QCOMPARE(_lines, QStringList{QStringLiteral("Received /prune command")});
    QVERIFY(backupsOf(older).isEmpty());
}

void TestBotCommands::noSessionFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("replies");
    QTest::newRow("stub") << "/stub"
                          << QStringList{"Stubbing attachments >= 50KB from current session...", "No session file found to stub."};
    QTest::newRow("prune") << "/prune"
                           << QStringList{"Pruning current session (signatures + dedupe)...", "No session file found to prune."};
}

void TestBotCommands::noSessionFile()
{
    QFETCH(QString, command);
    QFETCH(QStringList, replies);
    QVERIFY(startBot());
    QCOMPARE(send(3, command, 2), replies);
    // A session folder with no session file in it is the same.
    sessionFile(QStringLiteral("notes.txt"), "not a session");
    QCOMPARE(send(3, command, 2), replies);
    QVERIFY(quietAfter(sent()));
}

void TestBotCommands::rewriteFailureIsReported_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name"); // "Stub" / "Prune"
    QTest::addColumn<QString>("verb");
    QTest::newRow("stub") << "/stub" << "Stub" << "stub";
    QTest::newRow("prune") << "/prune" << "Prune" << "prune";
}

void TestBotCommands::rewriteFailureIsReported()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(QString, verb);
    QVERIFY(startBot());
    // A line that is not UTF-8 stops the rewrite; the file stays as it was.
    const QString path = sessionFile(QStringLiteral("abcdef0123.jsonl"), imageEntry(80000) + "\nbad \xC3\x28 bytes\n");
    const QByteArray content = readAll(path);

    const QStringList replies = send(3, command, 2);
    QCOMPARE(replies.size(), 2);
    const QString failure = QStringLiteral("Failed to %1 session: ").arg(verb);
    QVERIFY2(replies[1].startsWith(failure), qPrintable(replies[1]));
    const QString error = replies[1].mid(failure.size());
    QVERIFY(!error.isEmpty());
    QCOMPARE(_lines.last(), name + QStringLiteral(" error: ") + error);
    QVERIFY(readAll(LogService::instance().logPath()).contains((name + QStringLiteral(" error: ") + error).toUtf8()));
    QCOMPARE(readAll(path), content);
}

void TestBotCommands::sessionButtons_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("line"); // in the activity log
    const QString refused = QStringLiteral("Session button refused: not a session ID");
    QTest::newRow("resume without a held prompt") << "session:40e7b02d-c0f9-4876-9010-f514d4eb0603"
                                                  << noPendingNotice << "Session chosen: 40e7b02d...";
    QTest::newRow("new without a held prompt") << "session:new" << noPendingNotice << "Session chosen: Start Fresh";
    QTest::newRow("an option for an ID") << "session:--help" << invalidChoice + "--help" << refused;
    QTest::newRow("a path for an ID") << "session:../../etc/passwd" << invalidChoice + "../../etc/passwd" << refused;
    QTest::newRow("empty ID") << "session:" << invalidChoice << refused;
    QTest::newRow("New is not new") << "session:New " << invalidChoice + "New " << refused;
}

void TestBotCommands::sessionButtons()
{
    QFETCH(QString, data);
    QFETCH(QString, reply);
    QFETCH(QString, line);
    QVERIFY(startBot());
    Script script;

    _server->pushCallbackQuery(FakeBotApiServer::callbackQuery(21, 2746, data));
    QCOMPARE(repliesAfter(0, 1), QStringList{reply});
    QCOMPARE(_server->callCount(QStringLiteral("answerCallbackQuery")), 1);
    QVERIFY(!_server->lastCall(QStringLiteral("answerCallbackQuery")).has("text"));
    QCOMPARE(_lines.first(), line);
    QVERIFY(quietAfter(1));
    QCOMPARE(script.callCount(), 0);
}

void TestBotCommands::cancelledMessageRunSendsNoNoOutputNotice_data()
{
    QTest::addColumn<bool>("chosenSession");
    QTest::newRow("interactive turn") << false;
    QTest::newRow("chosen-session run") << true;
}

void TestBotCommands::cancelledMessageRunSendsNoNoOutputNotice()
{
    QFETCH(bool, chosenSession);
    QVERIFY(startBot());
    Script script;
    script.setRuns(json::array({json{{"oneShot", json::array({Script::hang()})},
                                     {"interactive", {{"turns", json::array({json::array({Script::hang()})})}}}}}));
    if (chosenSession)
        chooseSession(9, QStringLiteral("40e7b02d-c0f9-4876-9010-f514d4eb0603"));
    // A fresh plan would be the answer to a run that ended without one.
    const QString plan = _home.writeFile(QStringLiteral(".claude/plans/cancel-me.md"), "# Plan\n\nStep one.");

    QCOMPARE(send(9, QStringLiteral("a long job")), QStringList{QStringLiteral("Thinking...")});
    QVERIFY(QTest::qWaitFor([&] { return script.callCount() == 1 && (chosenSession || script.stdinLines().size() == 1); },
                            5000));
    QCOMPARE(send(9, QStringLiteral("/cancel")), QStringList{QStringLiteral("Cancelled current operation.")});

    QVERIFY(QTest::qWaitFor([&] { return !_bot->chats().isBusy(); }, 5000));
    QTest::qWait(300);
    QFile::remove(plan);
    QCOMPARE(sent(), 2);
    QVERIFY(_lines.contains(QStringLiteral("Received /cancel command")));
    QCOMPARE(send(9, QStringLiteral("/status")),
             QStringList{QStringLiteral("Bot Status: Running\nClaude: Ready\nProject: ") + project()});
}

void TestBotCommands::buttonReplaysTheHeldPrompt_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("modeArgs"); // what comes before "-p"
    QTest::newRow("start fresh") << "new" << QStringList();
    QTest::newRow("resume") << "40e7b02d-c0f9-4876-9010-f514d4eb0603"
                            << QStringList{QStringLiteral("-r"), QStringLiteral("40e7b02d-c0f9-4876-9010-f514d4eb0603")};
}

void TestBotCommands::buttonReplaysTheHeldPrompt()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, modeArgs);
    QVERIFY(startBot());
    Script script;
    script.setOneShot(json::array({Script::echoPrompt()}));
    const QString held = QStringLiteral("--help me fix the build");
    _bot->chats().holdPrompt(21, held);
    chooseSession(21, QStringLiteral("earlier-choice"));

    // A bad ID first: refused, and the prompt stays held.
    _server->pushCallbackQuery(FakeBotApiServer::callbackQuery(21, 2746, QStringLiteral("session:-r")));
    QCOMPARE(repliesAfter(0, 1), QStringList{invalidChoice + QStringLiteral("-r")});
    QCOMPARE(_bot->chats().heldPrompt(21).value_or(QString()), held);

    _server->pushCallbackQuery(FakeBotApiServer::callbackQuery(21, 2746, QStringLiteral("session:") + choice));
    QCOMPARE(repliesAfter(1, 2), (QStringList{QStringLiteral("Thinking..."), held}));
    QCOMPARE(script.callCount(), 1);
    const QStringList argv = script.argv(0);
    const qsizetype p = argv.indexOf(QStringLiteral("-p"));
    QVERIFY(p >= modeArgs.size());
    QCOMPARE(argv.mid(p - modeArgs.size(), modeArgs.size()), modeArgs);
    QVERIFY(!argv.contains(QStringLiteral("-c")));
    QCOMPARE(argv.last(), held); // after "--": never read as an option
    QCOMPARE(argv.at(argv.size() - 2), QStringLiteral("--"));
    QCOMPARE(chosenSession(21), choice == QLatin1String("new") ? QString() : choice);
    QVERIFY(_lines.contains(choice == QLatin1String("new") ? QStringLiteral("Session chosen: Start Fresh")
                                                           : QStringLiteral("Session chosen: 40e7b02d...")));

    // Pressed again: the prompt was used.
    QVERIFY(QTest::qWaitFor([&] { return !_bot->chats().isBusy(); }, 5000));
    _server->pushCallbackQuery(FakeBotApiServer::callbackQuery(21, 2746, QStringLiteral("session:") + choice));
    QCOMPARE(repliesAfter(3, 1), QStringList{noPendingNotice});
    QCOMPARE(_server->callCount(QStringLiteral("answerCallbackQuery")), 3);
    QVERIFY(quietAfter(4));
    QCOMPARE(script.callCount(), 1);
}

void TestBotCommands::rewritesRunOneAtATime()
{
    // A double-tapped /prune: the second arrives while the first is under way.
    QVERIFY(startBot());
    Script script;
    const QString session = sessionFile(QStringLiteral("0123456789abcdef.jsonl"), imageEntry(80000) + '\n');
    const int before = sent();
    _server->injectFault(QStringLiteral("sendMessage"), FakeBotApiServer::Fault::delay(500));
    _server->pushMessage(FakeBotApiServer::textMessage(1, QStringLiteral("/prune")));
    QVERIFY(_server->waitForCall(QStringLiteral("sendMessage"), before + 1));
    _server->pushMessage(FakeBotApiServer::textMessage(1, QStringLiteral("/stub")));
    const QStringList replies = repliesAfter(before, 3);
    QCOMPARE(replies.mid(0, 2), (QStringList{QStringLiteral("Pruning current session (signatures + dedupe)..."), busyNotice}));
    QVERIFY2(replies[2].startsWith(QStringLiteral("Done.\nSession: 01234567...\nRemoved")), qPrintable(replies[2]));
    QVERIFY(quietAfter(sent()));
    QCOMPARE(backupsOf(session).size(), 1);
    // A text while a rewrite runs waits its turn too.
    QVERIFY(!_bot->chats().isBusy());
}

void TestBotCommands::rewriteStopsTheIdleProcessesFirst_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("prune") << "/prune";
    QTest::newRow("stub") << "/stub";
    QTest::newRow("context") << "/context";
}

void TestBotCommands::rewriteStopsTheIdleProcessesFirst()
{
    QFETCH(QString, command);
    // A chat's interactive process holds the conversation in memory: after the
    // file changed behind it, the next text must start a fresh one that reads it.
    QVERIFY(startBot());
    Script script;
    script.setInteractive(json::array({json::array({Script::echoPrompt()})}));
    sessionFile(QStringLiteral("0123456789abcdef.jsonl"), imageEntry(80000) + '\n');
    QCOMPARE(send(3, QStringLiteral("one"), 2).last(), QStringLiteral("one"));
    QVERIFY(_bot->chats().existingInteractive(3)->hasProcess());

    const QStringList replies = send(3, command, command == QLatin1String("/context") ? 1 : 2);
    QVERIFY2(!replies.last().startsWith(QStringLiteral("Failed")), qPrintable(replies.join(QLatin1Char('|'))));
    QTRY_VERIFY(!_bot->chats().existingInteractive(3)->hasProcess());
    const int calls = script.callCount();
    QCOMPARE(send(3, QStringLiteral("two"), 2).last(), QStringLiteral("two"));
    QCOMPARE(script.callCount(), calls + 1);
    QVERIFY(script.argv(calls).contains(QStringLiteral("-c")));
}

QTEST_GUILESS_MAIN(TestBotCommands)
#include "tst_botcommands.moc"
