// How approval requests read in the chat and in the logs, and what "allow for
// this session" grants.

#include "claude/PermissionChannel.h"
#include "telegram/ApprovalTexts.h"

#include <QtTest>

using json = nlohmann::json;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(nlohmann::json)

namespace {

PermissionRequest requestOf(const QString &tool, const json &input, const json &suggestions = json::array())
{
    PermissionRequest request;
    request.requestId = QStringLiteral("9a1c2e4b-0000-4000-8000-000000000001");
    request.toolName = tool;
    request.input = input;
    request.suggestions = suggestions;
    return request;
}

json addRules(const json &rules, const char *destination = "localSettings")
{
    return {{"type", "addRules"}, {"rules", rules}, {"behavior", "allow"}, {"destination", destination}};
}

} // namespace

class TestApprovalTexts : public QObject
{
    Q_OBJECT
private slots:
    void requestMessage_data();
    void requestMessage();
    void everyMessageFits_data();
    void everyMessageFits();
    void logLineKeepsOneLine_data();
    void logLineKeepsOneLine();
    void sessionGrantOffered_data();
    void sessionGrantOffered();
    void requestFromLine();
    void durations_data();
    void durations();
};

void TestApprovalTexts::requestMessage_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<json>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("command with its description")
        << "Bash" << json{{"command", "touch x"}, {"description", "Create x"}}
        << "🔐 Claude wants to use Bash\nCreate x\n$ touch x";
    QTest::newRow("read") << "Read" << json{{"file_path", "/etc/hostname"}}
                          << "🔐 Claude wants to use Read\n📄 /etc/hostname";
    QTest::newRow("edit shows both sides")
        << "Edit" << json{{"file_path", "/p/a.cpp"}, {"old_string", "int x;"}, {"new_string", "long x;"}}
        << "🔐 Claude wants to use Edit\n📄 /p/a.cpp\n\nReplace:\nint x;\nWith:\nlong x;";
    QTest::newRow("long content is cut")
        << "Write" << json{{"file_path", "/p/big.txt"}, {"content", std::string(700, 'a')}}
        << "🔐 Claude wants to use Write\n📄 /p/big.txt\n\n" + QString(600, QLatin1Char('a')) + "...";
    QTest::newRow("web fetch") << "WebFetch" << json{{"url", "https://example.com/x"}, {"prompt", "sum up"}}
                               << "🔐 Claude wants to use WebFetch\n🌐 https://example.com/x";
    QTest::newRow("anything else as compact JSON")
        << "mcp__db__query" << json{{"sql", "select 1"}, {"limit", 5}}
        << "🔐 Claude wants to use mcp__db__query\n{\"limit\":5,\"sql\":\"select 1\"}";
    QTest::newRow("a command without its member falls back to JSON")
        << "Bash" << json{{"cmd", "ls"}} << "🔐 Claude wants to use Bash\n{\"cmd\":\"ls\"}";
}

void TestApprovalTexts::requestMessage()
{
    QFETCH(QString, tool);
    QFETCH(json, input);
    QFETCH(QString, expected);
    QCOMPARE(ApprovalTexts::requestMessage(requestOf(tool, input)), expected);
}

void TestApprovalTexts::everyMessageFits_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<json>("input");
    QTest::addColumn<QString>("start"); // what the (first) message begins with

    const std::string huge(6000, 'x');
    std::string emoji;
    for (int i = 0; i < 3000; ++i)
        emoji += "\xF0\x9F\x98\x80"; // U+1F600, two UTF-16 units each
    const QString hugeText = QString::fromStdString(huge);
    const auto question = [](const std::string &text, const std::string &header, int options, const std::string &label,
                             bool multiSelect) {
        json list = json::array();
        for (int i = 0; i < options; ++i)
            list.push_back({{"label", label + std::to_string(i)}, {"description", label}});
        return json{{"questions", json::array({{{"question", text}, {"header", header}, {"options", list},
                                                {"multiSelect", multiSelect}}})}};
    };

    QTest::newRow("path") << "Read" << json{{"file_path", "/" + huge}} << "🔐 Claude wants to use Read\n📄 /xxx";
    QTest::newRow("path of an edit")
        << "Edit" << json{{"file_path", "/" + huge}, {"old_string", huge}, {"new_string", huge}}
        << "🔐 Claude wants to use Edit\n📄 /xxx";
    QTest::newRow("url") << "WebFetch" << json{{"url", "https://example.com/" + huge}}
                         << "🔐 Claude wants to use WebFetch\n🌐 https://example.com/xxx";
    QTest::newRow("tool name") << "mcp__" + hugeText << json{{"a", 1}} << "🔐 Claude wants to use mcp__xxx";
    QTest::newRow("command and description") << "Bash" << json{{"command", huge}, {"description", huge}}
                                             << "🔐 Claude wants to use Bash\nxxx";
    QTest::newRow("search query") << "WebSearch" << json{{"query", huge}} << "🔐 Claude wants to use WebSearch\nxxx";
    QTest::newRow("characters outside the BMP") << "Read" << json{{"file_path", emoji}}
                                                << "🔐 Claude wants to use Read\n📄 \U0001F600";
    QTest::newRow("question") << "AskUserQuestion" << question(huge, huge, 2, "Option ", false) << "❓ Claude asks: xxx";
    QTest::newRow("many long options") << "AskUserQuestion" << question("Which?", "Pick", 40, huge, true)
                                       << "❓ Claude asks: Pick\nWhich?\n\n• xxx";
}

void TestApprovalTexts::everyMessageFits()
{
    // Whatever claude sends, the message fits into one Telegram message, also
    // with the longest outcome appended once it is decided.
    QFETCH(QString, tool);
    QFETCH(json, input);
    QFETCH(QString, start);
    const PermissionRequest request = requestOf(tool, input);
    QStringList messages;
    const QList<ToolQuestion> questions = ToolQuestion::of(request);
    if (request.isQuestion()) {
        QVERIFY(!questions.isEmpty());
        for (qsizetype i = 0; i < questions.size(); ++i)
            messages << ApprovalTexts::questionMessage(questions.at(i), i, questions.size());
        // Claude's question still ends with how to answer it.
        QVERIFY(messages.first().endsWith(QStringLiteral("or type your own answer.")));
        for (const ToolQuestion::Option &option : questions.first().options)
            QVERIFY(ApprovalTexts::buttonLabel(option.label).size() <= 70);
    } else {
        messages << ApprovalTexts::requestMessage(request);
    }
    QVERIFY2(messages.first().startsWith(start), qPrintable(messages.first().left(80)));
    const QString longestOutcome = ApprovalTexts::answered(QString(5000, QLatin1Char('a')));
    for (const QString &message : std::as_const(messages)) {
        QVERIFY(message.size() <= ApprovalTexts::messageLength);
        QVERIFY((message + QStringLiteral("\n\n") + longestOutcome).size() <= 4096);
        QVERIFY(message.contains(QStringLiteral("...")));
        // No cut leaves half a character.
        for (qsizetype i = 0; i < message.size(); ++i) {
            if (message.at(i).isHighSurrogate())
                QVERIFY(i + 1 < message.size() && message.at(i + 1).isLowSurrogate());
            if (message.at(i).isLowSurrogate())
                QVERIFY(i > 0 && message.at(i - 1).isHighSurrogate());
        }
    }
}

void TestApprovalTexts::logLineKeepsOneLine_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<json>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("script body stays out")
        << "Bash" << json{{"command", "cat > x <<EOF\nSECRET=1\nEOF"}} << "Bash: cat > x <<EOF";
    QTest::newRow("file content stays out")
        << "Write" << json{{"file_path", "/p/.env"}, {"content", "TOKEN=abc"}} << "Write: /p/.env";
    QTest::newRow("long JSON is cut")
        << "Other" << json{{"text", std::string(300, 'z')}}
        << "Other: {\"text\":\"" + QString(91, QLatin1Char('z')) + QChar(0x2026);
}

void TestApprovalTexts::logLineKeepsOneLine()
{
    QFETCH(QString, tool);
    QFETCH(json, input);
    QFETCH(QString, expected);
    QCOMPARE(ApprovalTexts::logLine(requestOf(tool, input)), expected);
}

void TestApprovalTexts::sessionGrantOffered_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<json>("suggestions");
    QTest::addColumn<QStringList>("rules"); // none offered: {"-"}
    QTest::addColumn<bool>("acceptEdits");

    const json bashSuggestions = json::array(
        {addRules(json::array({{{"toolName", "Bash"}, {"ruleContent", "touch x *"}}})),
         {{"type", "addDirectories"}, {"directories", json::array({"/p"})}, {"destination", "session"}},
         {{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}}});
    QTest::newRow("a command's rule, not the mode") << "Bash" << bashSuggestions << QStringList{"Bash(touch x *)"} << false;
    QTest::newRow("a rule for a whole tool")
        << "WebFetch" << json::array({addRules(json::array({{{"toolName", "WebFetch"}}}), "session")})
        << QStringList{"WebFetch"} << false;
    QTest::newRow("file edits: the mode")
        << "Write" << json::array({{{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}}})
        << QStringList() << true;
    QTest::newRow("never bypassing permissions")
        << "Write" << json::array({{{"type", "setMode"}, {"mode", "bypassPermissions"}, {"destination", "session"}}})
        << QStringList{"-"} << false;
    QTest::newRow("a tool name that would read as an option")
        << "Bash" << json::array({addRules(json::array({{{"toolName", "--dangerously-skip-permissions"}}}))})
        << QStringList{"-"} << false;
    QTest::newRow("nothing offered") << "Bash" << json::array() << QStringList{"-"} << false;
}

void TestApprovalTexts::sessionGrantOffered()
{
    QFETCH(QString, tool);
    QFETCH(json, suggestions);
    QFETCH(QStringList, rules);
    QFETCH(bool, acceptEdits);
    const std::optional<SessionGrant> grant = SessionGrant::offeredBy(requestOf(tool, json::object(), suggestions));
    if (rules == QStringList{"-"}) {
        QVERIFY(!grant);
        return;
    }
    QVERIFY(grant);
    QCOMPARE(grant->rules, rules);
    QCOMPARE(grant->acceptEdits, acceptEdits);
    // What is sent back grants the same, and only for the session.
    const json sent = grant->updatedPermissions();
    for (const json &entry : sent)
        QCOMPARE(entry["destination"].dump(), json("session").dump());
    const SessionGrant granted = SessionGrant::grantedBy(sent);
    QCOMPARE(granted.rules, rules);
    QCOMPARE(granted.acceptEdits, acceptEdits);
}

void TestApprovalTexts::requestFromLine()
{
    // As claude prints it (subagent form).
    const json line = {{"type", "control_request"},
                       {"request_id", "5d1e"},
                       {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}, {"display_name", "Bash"},
                                    {"input", {{"command", "ls -la /etc"}}}, {"permission_suggestions", json::array()},
                                    {"tool_use_id", "toolu_01"}, {"agent_id", "a9"}}}};
    const std::optional<PermissionRequest> request = PermissionRequest::fromLine(line);
    QVERIFY(request);
    QCOMPARE(request->requestId, QStringLiteral("5d1e"));
    QCOMPARE(request->toolName, QStringLiteral("Bash"));
    QCOMPARE(request->agentId, QStringLiteral("a9"));
    QCOMPARE(request->toolUseId, QStringLiteral("toolu_01"));
    QCOMPARE(ApprovalTexts::requestMessage(*request), QStringLiteral("🔐 Claude wants to use Bash (subagent)\n$ ls -la /etc"));

    // Every character of the ID is read and named in the answer, a
    // leading U+FEFF too: claude matches the answer to its request by it.
    json marked = line;
    marked["request_id"] = "\xEF\xBB\xBF" "5d1e";
    const std::optional<PermissionRequest> bom = PermissionRequest::fromLine(marked);
    QVERIFY(bom);
    QCOMPARE(bom->requestId, QChar(0xFEFF) + QStringLiteral("5d1e"));
    const QByteArray answer = PermissionChannel::responseLine(bom->requestId, PermissionChannel::deny(QStringLiteral("no")));
    QCOMPARE(json::parse(answer.toStdString())["response"]["request_id"], marked["request_id"]);

    json interrupt = line;
    interrupt["request"] = {{"subtype", "interrupt"}};
    QVERIFY(!PermissionRequest::fromLine(interrupt));
    json withoutId = line;
    withoutId.erase("request_id");
    QVERIFY(!PermissionRequest::fromLine(withoutId));
}

void TestApprovalTexts::durations_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("expected");
    QTest::newRow("product") << qint64(15 * 60 * 1000) << "15 min";
    QTest::newRow("seconds") << qint64(90 * 1000) << "90 s";
    QTest::newRow("short") << qint64(300) << "300 ms";
}

void TestApprovalTexts::durations()
{
    QFETCH(qint64, ms);
    QFETCH(QString, expected);
    QCOMPARE(ApprovalTexts::duration(std::chrono::milliseconds(ms)), expected);
}

QTEST_GUILESS_MAIN(TestApprovalTexts)
#include "tst_approvaltexts.moc"
