// The fake claude's approval channel against the real CLI's captures: the
// captured input is written to the fake at the moments it was written to
// claude, and what the fake prints must have the shape of what claude printed.

#include "support/FakeClaudeScript.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

using json = nlohmann::json;
using S = FakeClaudeScript;

Q_DECLARE_METATYPE(json)

namespace {

// One captured scenario: the lines written to claude, how many lines claude had
// printed before each was written, and what it printed.
struct Capture
{
    QList<QByteArray> input;
    QList<int> writtenAfter;
    QList<json> output;
    QByteArray error;
};

QList<QByteArray> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing sample %s", qPrintable(path));
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

Capture loadCapture(const QString &name)
{
    const QString base = S::samplePath(QStringLiteral("permissions/") + name);
    Capture capture;
    capture.input = linesOf(base + QStringLiteral(".stdin.jsonl"));
    for (const QByteArray &line : linesOf(base + QStringLiteral(".stdout.jsonl")))
        capture.output << json::parse(line.toStdString());
    // Timeline lines: seconds, then ">>" (written), "<<" (printed) or "!!" (stderr).
    int printed = 0;
    for (const QByteArray &line : linesOf(base + QStringLiteral(".timeline.txt"))) {
        const QByteArray direction = line.simplified().split(' ').value(1);
        if (direction == "<<")
            ++printed;
        else if (direction == ">>")
            capture.writtenAfter << printed;
    }
    QFile error(base + QStringLiteral(".stderr.txt"));
    if (error.open(QIODevice::ReadOnly))
        capture.error = error.readAll();
    return capture;
}

struct Replay
{
    QList<json> output;
    QByteArray error;
    int exitCode = -1;
};

// Runs the fake, writes each input line once the fake has printed as many lines
// as claude had, and closes its input once it has printed closeAfter lines.
Replay replay(const QList<QByteArray> &input, const QList<int> &writtenAfter, int closeAfter, const QStringList &args,
              const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(PV_FAKE_CLAUDE), args);
    Replay result;
    if (!process.waitForStarted())
        return result;
    QByteArray received;
    const auto takeLines = [&] {
        received += process.readAllStandardOutput();
        for (qsizetype end = received.indexOf('\n'); end >= 0; end = received.indexOf('\n')) {
            result.output << json::parse(received.left(end).toStdString(), nullptr, false);
            received.remove(0, end + 1);
        }
    };
    qsizetype written = 0;
    bool closed = false;
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 15000) {
        while (written < input.size() && result.output.size() >= writtenAfter[written])
            process.write(input[written++] + '\n');
        if (!closed && written == input.size() && result.output.size() >= closeAfter) {
            process.closeWriteChannel();
            closed = true;
        }
        process.waitForReadyRead(20);
        takeLines();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    takeLines();
    result.error = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString keysOf(const json &object)
{
    QStringList keys;
    if (object.is_object()) {
        for (const auto &[key, value] : object.items())
            keys << QString::fromStdString(key);
    }
    return keys.join(QLatin1Char(','));
}

QString str(const json &value)
{
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

// A member, or null where there is none (a line of the fake may lack one).
json member(const json &object, const char *key)
{
    return object.is_object() && object.contains(key) ? object[key] : json();
}

// What must agree between a line of claude and the fake's: types, subtypes,
// member names, ids, texts and decisions; not times, uuids or costs.
QString shapeOf(const json &line)
{
    if (line.is_discarded())
        return QStringLiteral("not JSON");
    const std::string type = line.value("type", std::string());
    QStringList parts{QString::fromStdString(type)};
    if (type == "system") {
        parts << str(member(line, "subtype"));
        if (member(line, "subtype") == "status" || member(line, "subtype") == "permission_denied")
            parts << keysOf(line);
    } else if (type == "assistant") {
        for (const json &block : member(member(line, "message"), "content")) {
            parts << str(member(block, "type"));
            if (member(block, "type") == "tool_use")
                parts << str(member(block, "id")) << str(member(block, "name")) << keysOf(line)
                      << str(member(line, "parent_tool_use_id"));
        }
    } else if (type == "user") {
        parts << keysOf(line) << str(member(line, "parent_tool_use_id"));
        for (const json &block : member(member(line, "message"), "content")) {
            parts << keysOf(block) << str(member(block, "text")) << str(member(block, "tool_use_id"))
                  << str(member(block, "is_error"));
            if (member(block, "content") != nullptr)
                parts << (member(block, "content").is_string() ? str(member(block, "content"))
                                                               : QStringLiteral("blocks"));
        }
        if (line.contains("tool_result_meta"))
            parts << str(member(line, "tool_result_meta"));
    } else if (type == "result") {
        parts << str(member(line, "subtype")) << keysOf(line) << str(member(line, "is_error"))
              << str(member(line, "terminal_reason")) << str(member(line, "stop_reason")) << str(member(line, "result"))
              << str(member(line, "permission_denials")) << str(member(line, "errors"))
              << str(member(line, "result_index"));
    } else if (type == "stream_event") {
        const json &event = member(line, "event");
        parts << keysOf(line) << str(member(event, "type")) << str(member(event, "index"))
              << keysOf(member(event, "delta")) << str(member(member(event, "delta"), "stop_reason"))
              << str(member(member(event, "delta"), "text")) << str(member(member(event, "content_block"), "type"))
              << str(member(line, "abandoned_blocks").is_null() ? json() : line["abandoned_blocks"]["from_block_index"]);
    } else if (type == "control_request" || type == "control_cancel_request") {
        parts << str(line);
    } else if (type == "control_response") {
        const json &response = member(line, "response");
        parts << keysOf(response) << str(member(response, "subtype")) << str(member(response, "request_id"))
              << keysOf(member(response, "response")) << str(member(response, "error"))
              << str(member(response, "error_code"));
        if (member(member(response, "response"), "still_queued") != nullptr)
            parts << str(member(response, "response"));
    }
    return parts.join(QStringLiteral(" | "));
}

QStringList shapesOf(const QList<json> &lines)
{
    QStringList shapes;
    for (const json &line : lines)
        shapes << shapeOf(line);
    return shapes;
}

// The channel's entries of the fake's log, in order, one word each.
QStringList channelLog(const FakeClaudeScript &script)
{
    QStringList words;
    QFile file(script.logPath());
    if (!file.open(QIODevice::ReadOnly))
        return words;
    const QList<std::pair<const char *, const char *>> kinds = {
        {"request", "tool"},    {"answer", "outcome"},   {"ignoredAnswer", "reason"}, {"unanswered", "reason"},
        {"notAsked", "reason"}, {"interrupt", "during"}, {"control", "subtype"},      {"absorbed", nullptr}};
    for (const QByteArray &line : file.readAll().split('\n')) {
        const json entry = json::parse(line.toStdString(), nullptr, false);
        for (const auto &[kind, detail] : kinds) {
            if (entry.is_object() && entry.contains(kind))
                words << QString::fromLatin1(kind) + (detail ? QLatin1Char(':') + str(entry[kind][detail]) : QString());
        }
    }
    return words;
}

// The n-th tool use that claude printed.
json toolUseEvent(const Capture &capture, int n)
{
    for (const json &line : capture.output) {
        if (line["type"] == "assistant" && line["message"]["content"][0]["type"] == "tool_use" && n-- == 0)
            return line;
    }
    qFatal("no such tool use");
}

// The n-th tool call of a capture as an ask step: the same call, ids and
// request members (when claude asked).
json askLike(const Capture &capture, int n, json options = json::object())
{
    const json event = toolUseEvent(capture, n);
    const json &use = event["message"]["content"][0];
    options["toolUseId"] = use["id"];
    if (event["parent_tool_use_id"].is_string())
        options["parentToolUseId"] = event["parent_tool_use_id"];
    const std::pair<const char *, const char *> eventMembers[] = {
        {"agent_id", "agentId"}, {"subagent_type", "agentType"}, {"task_description", "taskDescription"}};
    for (const auto &[member, option] : eventMembers) {
        if (event.contains(member))
            options[option] = event[member];
    }
    const std::pair<const char *, const char *> requestMembers[] = {
        {"display_name", "displayName"},           {"description", "description"},
        {"permission_suggestions", "suggestions"}, {"blocked_path", "blockedPath"},
        {"decision_reason", "decisionReason"},     {"decision_reason_type", "decisionReasonType"}};
    for (const json &line : capture.output) {
        if (line["type"] != "control_request" || line["request"]["tool_use_id"] != use["id"])
            continue;
        options["requestId"] = line["request_id"];
        for (const auto &[member, option] : requestMembers) {
            if (line["request"].contains(member))
                options[option] = line["request"][member];
        }
    }
    return S::ask(QString::fromStdString(use["name"]), use["input"], options);
}

json initEvent()
{
    return S::event(S::systemInit());
}

json say(const QString &text)
{
    return S::event(S::assistantText(text));
}

// Lines from..to of the capture, printed as they are.
json verbatim(const Capture &capture, int from, int to)
{
    json steps = json::array();
    for (int i = from; i <= to; ++i)
        steps.push_back(S::event(capture.output[i]));
    return steps;
}

json concat(std::initializer_list<json> parts)
{
    json steps = json::array();
    for (const json &part : parts) {
        for (const json &step : part)
            steps.push_back(step);
    }
    return steps;
}

// The turns of the scenarios where one Bash call is asked, then one more turn.
json bashTurns(const Capture &capture, const json &options = json::object())
{
    return json::array(
        {json::array({initEvent(), say("Creating."), askLike(capture, 0, options), say("Done."), S::finish("Done.")}),
         json::array({initEvent(), say("Next answer."), S::finish("Next answer.")})});
}

json oneBashCall(const Capture &capture)
{
    return bashTurns(capture);
}

json askTurns(const Capture &capture)
{
    return json::array(
        {json::array({initEvent(), say("Asking."), askLike(capture, 0), say("Done."), S::finish("Done.")})});
}

json grantTurns(const Capture &capture)
{
    json turns = json::array();
    for (int n = 0; n < 7; ++n) {
        json options = n == 6 ? json{{"output", "Exit code 7"}, {"failed", true}} : json::object();
        turns.push_back(json::array({initEvent(), say(QStringLiteral("g%1").arg(n + 1)), askLike(capture, n, options),
                                     say("Done."), S::finish("Done.")}));
    }
    return turns;
}

// The arguments of an interactive session that asks on the channel.
const QStringList channelArgs = QStringLiteral("--fallback-model sonnet -c -p --input-format stream-json "
                                               "--output-format stream-json --verbose --permission-prompt-tool stdio")
                                    .split(QLatin1Char(' '));

QByteArray userLine(const QString &text)
{
    return QByteArray::fromStdString(
        json{{"type", "user"},
             {"message",
              {{"role", "user"}, {"content", json::array({json{{"type", "text"}, {"text", text.toStdString()}}})}}}}
            .dump());
}

} // namespace

class TestFakeClaude : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void speaksLikeTheCaptures_data();
    void speaksLikeTheCaptures();
    void judgesAnswers_data();
    void judgesAnswers();
    void decidesWithoutTheChannel_data();
    void decidesWithoutTheChannel();
    void listOptionSwallowsAPrompt();
    void interruptEndsAHangAndTheProcessStays();
    void writesPartialMessagesLikeTheCapture();
    void partialMessagesNeedStreamJson();

private:
    std::unique_ptr<FakeClaudeScript> _script;
    QString _project;
};

void TestFakeClaude::init()
{
    _script = std::make_unique<FakeClaudeScript>();
    _project = _script->tempPath(QStringLiteral("project"));
    QDir().mkpath(_project);
}

void TestFakeClaude::cleanup()
{
    _script.reset();
}

void TestFakeClaude::speaksLikeTheCaptures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<json>("turns");
    QTest::addColumn<int>("closeAfter"); // -1: once everything was printed
    QTest::addColumn<QStringList>("log");

    const auto row = [](const char *name, const std::function<json(const Capture &)> &turns, const QStringList &log,
                        int closeAfter = -1) {
        QTest::newRow(name) << QString::fromLatin1(name) << turns(loadCapture(QString::fromLatin1(name))) << closeAfter
                            << log;
    };
    const QStringList allowed{"request:Bash", "answer:allow"};
    row("bash/allow_same_input", oneBashCall, allowed);
    row("bash/allow_changed_input", oneBashCall, allowed);
    row("bash/allow_without_updatedInput", oneBashCall, allowed);
    row("bash/allow_schema_invalid_input", oneBashCall, {"request:Bash", "answer:rejectedInput"});
    row("bash/deny_with_message", oneBashCall, {"request:Bash", "answer:deny"});
    row("bash/deny_without_message", oneBashCall, {"request:Bash", "answer:invalid"});
    row("bash/deny_with_interrupt", oneBashCall, {"request:Bash", "answer:interrupt"});
    row("bash/error_reply", oneBashCall, {"request:Bash", "answer:error"});
    row("bash/unknown_and_repeated_ids", oneBashCall,
        {"request:Bash", "ignoredAnswer:unknown", "answer:allow", "ignoredAnswer:answered"});
    row("bash/stdin_closed_while_pending", oneBashCall, {"request:Bash", "unanswered:closed"}, 4);
    row("bash/non_json_line_while_pending", oneBashCall, {"request:Bash"});

    const QStringList asked{"request:AskUserQuestion", "answer:allow"};
    row("ask/answer_labels", askTurns, asked);
    row("ask/answer_free_text", askTurns, asked);
    row("ask/answer_one_of_two", askTurns, asked);
    row("ask/allow_without_answers", askTurns, asked);
    row("ask/answers_without_questions", askTurns, {"request:AskUserQuestion", "answer:rejectedInput"});
    row("ask/deny_with_text", askTurns, {"request:AskUserQuestion", "answer:deny"});

    row("interrupt/idle",
        [](const Capture &) {
            return json::array({json::array({initEvent(), say("Next answer."), S::finish("Next answer.")})});
        },
        {"interrupt:idle"});
    row("interrupt/prompt_pending", oneBashCall,
        {"request:Bash", "unanswered:cancelled", "interrupt:request", "ignoredAnswer:cancelled"});
    const auto streamed = [](const char *second) {
        return [second](const Capture &) {
            return json::array(
                {json::array({initEvent(),
                              S::streamText("word word word word word word word word word word word ", 60000),
                              S::finish("never")}),
                 json::array({initEvent(), say(second), S::finish(second)})});
        };
    };
    row("interrupt/streaming", streamed("Next answer."), {"interrupt:turn"});
    row("interrupt/queued_line_survives", streamed("Queued answer."), {"interrupt:turn"});
    row("interrupt/tool_running",
        [](const Capture &c) {
            json turns = bashTurns(c, json{{"runMs", 60000}});
            turns[0][1] = say("Running.");
            return turns;
        },
        {"request:Bash", "answer:allow", "interrupt:tool"});

    row("extras/two_tool_calls",
        [](const Capture &c) {
            const json second = S::event(toolUseEvent(c, 1));
            return json::array(
                {json::array({initEvent(), say("Two."), askLike(c, 0, json{{"afterRequest", json::array({second})}}),
                              askLike(c, 1, json{{"announce", false}}), say("sub done"), S::finish("sub done")})});
        },
        {"request:Bash", "answer:allow", "request:Bash", "answer:allow"});
    row("extras/text_typed_while_pending",
        [](const Capture &c) {
            return json::array({json::array({initEvent(), say("Creating."), askLike(c, 0), say("Saw the typed text."),
                                             S::finish("Saw the typed text.")})});
        },
        {"request:Bash", "absorbed", "answer:deny"});
    // The subagent's request comes after the turn's result, then a result of its own.
    row("extras/background_subagent",
        [](const Capture &c) {
            return json::array({concat({verbatim(c, 0, 6), json::array({S::finish("Done.")}), verbatim(c, 8, 10),
                                        json::array({askLike(c, 1, json{{"announce", false}})}), verbatim(c, 13, 18),
                                        json::array({S::finish("Done.", json{{"origin", c.output[19]["origin"]}})})})});
        },
        {"request:Bash", "answer:allow"});

    row("handshake/with_initialize", [](const Capture &c) { return json::array({bashTurns(c)[0]}); },
        {"control:initialize", "request:Bash", "answer:allow", "control:no_such_subtype"});
    row("grants/rule_destination_session", grantTurns,
        {"request:Bash", "answer:allow", "notAsked:rule", "notAsked:rule", "request:Bash", "answer:allow",
         "request:Bash", "answer:allow", "request:Write", "answer:allow", "request:Bash", "answer:allow"});
    row("grants/suggestions_as_given", grantTurns,
        {"request:Bash", "answer:allow", "notAsked:rule", "notAsked:rule", "notAsked:mode", "notAsked:mode",
         "notAsked:mode", "request:Bash", "answer:allow"});
}

void TestFakeClaude::speaksLikeTheCaptures()
{
    QFETCH(QString, name);
    QFETCH(json, turns);
    QFETCH(int, closeAfter);
    QFETCH(QStringList, log);

    const Capture capture = loadCapture(name);
    _script->setInteractive(turns);
    const Replay run = replay(capture.input, capture.writtenAfter,
                              closeAfter < 0 ? int(capture.output.size()) : closeAfter, channelArgs, _project);

    const QStringList printed = shapesOf(run.output);
    const QStringList expected = shapesOf(capture.output);
    for (qsizetype i = 0; i < qMax(printed.size(), expected.size()); ++i)
        QVERIFY2(
            printed.value(i) == expected.value(i),
            qPrintable(QStringLiteral("line %1:\n%2\ninstead of\n%3").arg(i).arg(printed.value(i), expected.value(i))));
    QCOMPARE(run.error, capture.error);
    QCOMPARE(run.exitCode, capture.error.isEmpty() ? 0 : 1);
    QCOMPARE(channelLog(*_script), log);
    QCOMPARE(_script->callCount(), 1);

    // Each answer is logged as written, with the request it answered.
    for (const S::Answer &answer : _script->answers()) {
        QVERIFY(answer.valid == (answer.outcome != "invalid"));
        const auto written = std::find_if(capture.input.begin(), capture.input.end(), [&](const QByteArray &line) {
            const json parsed = json::parse(line.toStdString());
            return parsed["type"] == "control_response" &&
                   parsed["response"]["request_id"] == answer.requestId.toStdString();
        });
        QVERIFY(written != capture.input.end());
        QCOMPARE(str(answer.response), str(json::parse(written->toStdString())["response"]));
        const QList<S::Request> requests = _script->requests();
        QVERIFY(std::any_of(requests.begin(), requests.end(),
                            [&](const S::Request &request) { return request.requestId == answer.requestId; }));
    }

    // Suggestions granted as given write the project's local settings, as claude does.
    const QString settings = _project + QStringLiteral("/.claude/settings.local.json");
    QFile capturedSettings(
        S::samplePath(QStringLiteral("permissions/grants/suggestions_as_given.settings.local.json")));
    QVERIFY(capturedSettings.open(QIODevice::ReadOnly));
    QFile written(settings);
    if (name == QLatin1String("grants/suggestions_as_given")) {
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), capturedSettings.readAll());
    } else {
        QVERIFY(!written.exists());
    }
}

void TestFakeClaude::judgesAnswers_data()
{
    QTest::addColumn<json>("ask");
    QTest::addColumn<json>("response");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("toolResult");

    const json bash = S::askBash("touch x", "Create x", json{{"requestId", "r1"}});
    const json questions =
        json::array({S::question("Which database?", "Database", {"PostgreSQL", "SQLite"}),
                     S::question("Which features?", "Features", {"Auth", "Search", "Export"}, true)});
    const json ask = S::askQuestions(questions, json{{"requestId", "r1"}});
    const auto success = [](const json &decision) {
        return json{{"subtype", "success"}, {"request_id", "r1"}, {"response", decision}};
    };
    const auto answered = [&](const json &answers) {
        return success(json{{"behavior", "allow"}, {"updatedInput", {{"questions", questions}, {"answers", answers}}}});
    };
    const QString invalid = QStringLiteral("The canUseTool callback returned an invalid permission result.");

    QTest::newRow("updatedInput not an object")
        << bash << success(json{{"behavior", "allow"}, {"updatedInput", "touch x"}}) << "invalid" << invalid;
    QTest::newRow("interrupt not a boolean")
        << bash << success(json{{"behavior", "deny"}, {"message", "no"}, {"interrupt", "yes"}}) << "invalid" << invalid;
    QTest::newRow("unknown behavior") << bash << success(json{{"behavior", "ask"}}) << "invalid" << invalid;
    QTest::newRow("decision missing") << bash << json{{"subtype", "success"}, {"request_id", "r1"}} << "invalid"
                                      << invalid;
    QTest::newRow("unknown subtype") << bash << json{{"subtype", "maybe"}, {"request_id", "r1"}} << "invalid"
                                     << invalid;
    QTest::newRow("malformed grants are ignored")
        << bash
        << success(
               json{{"behavior", "allow"},
                    {"updatedPermissions", json::array({42, S::addRulesSuggestion("Bash", "touch x *", "nowhere")})}})
        << "allow"
        << "(Bash completed with no output)";
    QTest::newRow("error without text") << bash << json{{"subtype", "error"}, {"request_id", "r1"}, {"error", 42}}
                                        << "error"
                                        << "Tool permission request failed: Error: 42";
    QTest::newRow("labels, several joined for a multiple choice")
        << ask << answered(json{{"Which database?", "SQLite"}, {"Which features?", "Auth, Export"}}) << "allow"
        << "Your questions have been answered: \"Which database?\"=\"SQLite\", \"Which features?\"=\"Auth, Export\". "
           "You can now continue with these answers in mind.";
    QTest::newRow("several labels for a single choice are free text")
        << ask << answered(json{{"Which database?", "SQLite, PostgreSQL"}}) << "allow"
        << "The user answered: \"Which database?\"=\"SQLite, PostgreSQL\". Read the answers carefully";
    QTest::newRow("in the order of the questions, others left out")
        << ask << answered(json{{"Which features?", "Auth"}, {"Who?", "me"}, {"Which database?", "SQLite"}}) << "allow"
        << "Your questions have been answered: \"Which database?\"=\"SQLite\", \"Which features?\"=\"Auth\".";
    QTest::newRow("labels listed for a multiple choice")
        << ask << answered(json{{"Which features?", json::array({"Auth", "Export"})}}) << "allow"
        << "Your questions have been answered: \"Which features?\"=\"Auth,Export\".";
    QTest::newRow("answers not an object")
        << ask << answered(json::array({"SQLite"})) << "rejectedInput"
        << "<tool_use_error>The permission handler returned updatedInput for AskUserQuestion that failed schema "
           "validation: AskUserQuestion failed due to the following issue:\nThe parameter `answers` type is expected "
           "as `record` but provided as `array`";
    QTest::newRow("an answer neither text nor labels")
        << ask << answered(json{{"Which database?", 42}}) << "rejectedInput"
        << "<tool_use_error>The permission handler returned updatedInput for AskUserQuestion that failed schema "
           "validation: AskUserQuestion failed due to the following issue:\nThe parameter `answers.Which database?` "
           "type is expected as `string` but provided as `number`";
}

void TestFakeClaude::judgesAnswers()
{
    QFETCH(json, ask);
    QFETCH(json, response);
    QFETCH(QString, outcome);
    QFETCH(QString, toolResult);

    _script->setInteractive(json::array({json::array({ask, S::finish("Done.")})}));
    const QByteArray answer =
        QByteArray::fromStdString(json{{"type", "control_response"}, {"response", response}}.dump());
    const Replay run = replay({userLine("go"), answer}, {0, 2}, 4, channelArgs, _project);

    QCOMPARE(run.output.size(), 4);
    const json result = run.output[2]["message"]["content"][0];
    QVERIFY2(QString::fromStdString(result["content"]).startsWith(toolResult), result.dump().c_str());
    QCOMPARE(_script->answers().size(), 1);
    QCOMPARE(_script->answers()[0].outcome, outcome);
    QCOMPARE(str(_script->answers()[0].response), str(response));
    // Refusals are the result's permission denials.
    QCOMPARE(run.output[3]["permission_denials"].size(), size_t(outcome == "invalid" || outcome == "error"));
}

void TestFakeClaude::decidesWithoutTheChannel_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("notAsked");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("toolResult");

    const QStringList oneShot{"-p", "--output-format", "stream-json", "--verbose"};
    const QString prompt = QStringLiteral("make it");
    const QString denied = QStringLiteral("Claude requested permissions to use Bash, but you haven't granted it yet.");
    QTest::newRow("one-shot without the flag: refused")
        << (oneShot + QStringList{"--", prompt}) << "noPromptTool"
        << QStringList{"assistant", "system", "user", "result"} << denied;
    QTest::newRow("one-shot with the flag: the stream is closed")
        << (oneShot + QStringList{"--permission-prompt-tool", "stdio", "--", prompt}) << "noStdin"
        << QStringList{"assistant", "user", "result"} << "Tool permission request failed: AbortError: Stream closed";
    QTest::newRow("skipping permissions: runs")
        << (QStringList{"--dangerously-skip-permissions"} + oneShot + QStringList{prompt}) << "skipPermissions"
        << QStringList{"assistant", "user", "result"} << "(Bash completed with no output)";
    QTest::newRow("an allowed rule given at the start: runs")
        << (channelArgs + QStringList{"--allowedTools", "Read,Bash(touch x *)", "Edit"}) << "rule"
        << QStringList{"assistant", "user", "result"} << "(Bash completed with no output)";
    QTest::newRow("the edits mode given at the start: runs")
        << (channelArgs + QStringList{"--permission-mode", "acceptEdits"}) << "mode"
        << QStringList{"assistant", "user", "result"} << "(Bash completed with no output)";
    QTest::newRow("interactive without the flag: refused")
        << channelArgs.mid(0, channelArgs.size() - 2) << "noPromptTool"
        << QStringList{"assistant", "system", "user", "result"} << denied;
}

void TestFakeClaude::decidesWithoutTheChannel()
{
    QFETCH(QStringList, args);
    QFETCH(QString, notAsked);
    QFETCH(QStringList, types);
    QFETCH(QString, toolResult);

    const json steps = json::array({S::askBash("touch x y"), S::finish("Done.")});
    _script->setScript(json{{"oneShot", steps}, {"interactive", {{"turns", json::array({steps})}}}});
    const bool interactive =
        args.contains(QStringLiteral("stream-json")) && args.contains(QStringLiteral("--input-format"));
    const Replay run = interactive ? replay({userLine("go")}, {0}, int(types.size()), args, _project)
                                   : replay({}, {}, 0, args, _project);

    QStringList printed;
    for (const json &line : run.output)
        printed << str(line["type"]);
    QCOMPARE(printed, types);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(str(run.output[types.size() - 2]["message"]["content"][0]["content"]), toolResult);
    QCOMPARE(_script->logged("notAsked").size(), 1);
    QCOMPARE(str(_script->logged("notAsked")[0]["reason"]), notAsked);
    QVERIFY(_script->requests().isEmpty());
    // A refused call is listed in the result.
    QCOMPARE(run.output.last()["permission_denials"].size(), size_t(toolResult != "(Bash completed with no output)"));
}

void TestFakeClaude::listOptionSwallowsAPrompt()
{
    // As with claude, --allowedTools takes every argument up to the next option.
    _script->setOneShot(json::array({S::echoPrompt()}));
    Replay run = replay({}, {}, 0, {"-p", "--allowedTools", "Bash", "say hi"}, _project);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.error, QByteArray("\"say hi\" was read as a value of --allowedTools, not as a prompt · put a prompt "
                                   "before --allowedTools or after --\nClaude Code stopped before granting tools · for "
                                   "a tool list, use one value, such as --allowedTools \"Read,Grep\"\n"));

    run = replay({}, {}, 0,
                 {"-p", "--allowedTools", "Bash(touch x *)", "--permission-mode", "acceptEdits", "--", "say hi"},
                 _project);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(str(run.output.value(0)["result"]), QStringLiteral("say hi"));
}

void TestFakeClaude::interruptEndsAHangAndTheProcessStays()
{
    _script->setInteractive(json::array({json::array({S::hang()}), json::array({S::echoPrompt()})}));
    const QByteArray interrupt = R"({"type":"control_request","request_id":"int_1","request":{"subtype":"interrupt"}})";
    const Replay run = replay({userLine("one"), interrupt, userLine("two")}, {0, 0, 3}, 4, channelArgs, _project);

    QStringList printed;
    for (const json &line : run.output)
        printed << str(line["type"]);
    QCOMPARE(printed, (QStringList{"control_response", "user", "result", "result"}));
    QCOMPARE(str(run.output[2]["terminal_reason"]), QStringLiteral("aborted_streaming"));
    QCOMPARE(str(run.output[3]["result"]), QStringLiteral("two"));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(_script->callCount(), 1);
    QCOMPARE(_script->logged("interrupt").size(), 1);
}

// A slowly written answer interrupted after nine text deltas, then one more
// turn: the capture of claude 2.1.347 with --include-partial-messages, from
// the slow answer's turn on. Result lines differ in members that tell of the
// model's usage and are left out.
void TestFakeClaude::writesPartialMessagesLikeTheCapture()
{
    const QString base = S::samplePath(QStringLiteral("claude-stream/partial-messages/interactive"));
    QList<json> captured;
    for (const QByteArray &line : linesOf(base + QStringLiteral(".stdout.jsonl")).mid(35))
        captured << json::parse(line.toStdString());
    const QList<QByteArray> written = linesOf(base + QStringLiteral(".stdin.jsonl")).mid(1);

    const QString story = QStringLiteral("SLOWSTORY Once upon a time a slow model streamed a story in small pieces, so "
                                         "slowly that the user pressed stop long before the end of it.");
    const QString still = QStringLiteral("Still here after the interrupt.");
    _script->setInteractive(json::array({json::array({initEvent(), S::writeText(story, 6, 150), S::finish(story)}),
                                         json::array({initEvent(), S::writeText(still, 100), S::finish(still)})}));
    QStringList args = channelArgs;
    args << QStringLiteral("--include-partial-messages");
    const Replay run = replay(written, {0, 13, 20}, int(captured.size()), args, _project);

    const auto shapes = [](const QList<json> &lines) {
        QStringList kept;
        for (const json &line : lines) {
            if (line.value("type", std::string()) != "result" && member(line, "subtype") != "init")
                kept << shapeOf(line) + QStringLiteral(" | aborted ") + str(member(line, "aborted"));
        }
        return kept;
    };
    const QStringList printed = shapes(run.output);
    const QStringList expected = shapes(captured);
    for (qsizetype i = 0; i < qMax(printed.size(), expected.size()); ++i)
        QVERIFY2(
            printed.value(i) == expected.value(i),
            qPrintable(QStringLiteral("line %1:\n%2\ninstead of\n%3").arg(i).arg(printed.value(i), expected.value(i))));
    // The aborted message holds the text streamed so far, as claude's does.
    const auto aborted = std::find_if(run.output.begin(), run.output.end(),
                                      [](const json &line) { return line.contains("aborted"); });
    QVERIFY(aborted != run.output.end());
    QCOMPARE(str((*aborted)["message"]["content"][0]["text"]),
             QStringLiteral("SLOWSTORY Once upon a time a slow model streamed a sto"));
    QCOMPARE(run.exitCode, 0);
}

void TestFakeClaude::partialMessagesNeedStreamJson()
{
    QProcess process;
    process.start(QStringLiteral(PV_FAKE_CLAUDE),
                  {QStringLiteral("-p"), QStringLiteral("--output-format"), QStringLiteral("json"),
                   QStringLiteral("--include-partial-messages"), QStringLiteral("--"), QStringLiteral("hi")});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardError(),
             QByteArray("Error: --include-partial-messages requires --print and --output-format=stream-json.\n"));
}

QTEST_GUILESS_MAIN(TestFakeClaude)
#include "tst_fakeclaude.moc"
