#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"
#include "claude/ClaudeErrorText.h"
#include "claude/ClaudeSpawner.h"
#include "claude/SessionId.h"
#include "claude/StreamEventReader.h"
#include "support/AsyncTest.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using json = nlohmann::json;
using S = FakeClaudeScript;

namespace {

const QString ellipsis(QChar(0x2026));

// The callbacks of one run, recorded in the order they were called.
struct Recorder
{
    QStringList events;
    std::function<void(const QString &)> onOutputHook;
    std::function<void(const QString &)> onProgressHook;

    ClaudeRunCallbacks callbacks()
    {
        return ClaudeRunCallbacks{
            [this](const QString &text) { events << QStringLiteral("error:") + text; },
            [this](int status) { events << QStringLiteral("exit:") + QString::number(status); },
            [this](const QString &text) {
                events << QStringLiteral("output:") + text;
                if (onOutputHook)
                    onOutputHook(text);
            },
            [this](const QString &text) {
                events << QStringLiteral("progress:") + text;
                if (onProgressHook)
                    onProgressHook(text);
            },
        };
    }
    bool exited() const
    {
        return std::any_of(events.begin(), events.end(), [](const QString &e) { return e.startsWith("exit:"); });
    }
};

enum class Mode { execute, withSession, newSession };

QCoro::Task<> startRun(ClaudeSpawner &spawner, Mode mode, Recorder &recorder, const QString &folder,
                       const QString &prompt, const QString &sessionId = {}, bool skipPermissions = false)
{
    switch (mode) {
    case Mode::execute:
        return spawner.execute(recorder.callbacks(), folder, prompt, skipPermissions);
    case Mode::withSession:
        return spawner.executeWithSession(recorder.callbacks(), folder, prompt, sessionId, skipPermissions);
    case Mode::newSession:
        break;
    }
    return spawner.executeNewSession(recorder.callbacks(), folder, prompt, skipPermissions);
}

json parseEvent(const QByteArray &text)
{
    return json::parse(text.toStdString());
}

} // namespace

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(json)
Q_DECLARE_METATYPE(RunOutcome)

class TestClaudeRuns : public QObject
{
    Q_OBJECT
    // A fresh one-shot run of steps; told gets the texts of its progress events of kind.
    AsyncTest::Outcome<RunOutcome> runTelling(const json &steps, RunEvent::Kind kind, QStringList &told)
    {
        _script->setOneShot(steps);
        ClaudeSpawner spawner(_locator, _options);
        return AsyncTest::settle(spawner.run(OneShotRequest{_project, "P", Conversation::fresh(), false},
                                             [&told, kind](const RunEvent &event) {
                                                 if (event.kind == kind)
                                                     told << event.text;
                                             }));
    }

private slots:
    void init();
    void cleanup();

    void argumentVectors_data();
    void argumentVectors();
    void unsafeSessionIdsAreRefused_data();
    void unsafeSessionIdsAreRefused();

    void progressFromEvent_data();
    void progressFromEvent();

    void delivery_data();
    void delivery();
    void runGivesItsOutcome_data();
    void runGivesItsOutcome();
    void textBeingWrittenIsTold_data();
    void textBeingWrittenIsTold();
    void killedRunIsCancelledUnlessItHadAnswered_data();
    void killedRunIsCancelledUnlessItHadAnswered();
    void answerArrivesBeforeTheChildExits();
    void lineOfSeveralMegabytes();

    void secondRunWhileRunningIsRefused();
    void startFailures_data();
    void startFailures();

    void killEndsTheRunThroughItsOwnSteps_data();
    void killEndsTheRunThroughItsOwnSteps();
    void killedRunEndingLateLeavesTheNewRunAlone();
    void destroyingTheSpawnerStopsItsChild();
    void childIgnoringTheStopIsKilled();
    void contextMeasurementHasATimeLimit();
    void errorTextsAreClassified_data();
    void errorTextsAreClassified();

private:
    std::unique_ptr<TestHome> _home;
    std::unique_ptr<FakeClaudeScript> _script;
    QString _claude;
    QString _project;
    std::shared_ptr<ClaudeLocator> _locator;
    // A short grace before SIGKILL: a child that ignores SIGTERM ends quickly.
    ClaudeRunOptions _options{std::chrono::milliseconds(300), std::chrono::milliseconds(800)};
};

void TestClaudeRuns::init()
{
    _home = std::make_unique<TestHome>();
    _script = std::make_unique<FakeClaudeScript>();
    _claude = _home->installFakeClaude();
    _locator = TestHome::claudeLocator();
    _project = _home->filePath(QStringLiteral("code/my project"));
    QDir().mkpath(_project);
}

void TestClaudeRuns::cleanup()
{
    _script.reset();
    _home.reset();
}

void TestClaudeRuns::argumentVectors_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("skipPermissions");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<QStringList>("expected");

    const QStringList tail{"--output-format", "stream-json", "--verbose", "--include-partial-messages", "--"};
    QTest::newRow("execute") << Mode::execute << false << "P" << ""
                             << (QStringList{"--fallback-model", "sonnet", "-c", "-p"} + tail + QStringList{"P"});
    QTest::newRow("execute, skipping permissions")
        << Mode::execute << true << "P" << ""
        << (QStringList{"--dangerously-skip-permissions", "--fallback-model", "sonnet", "-c", "-p"} + tail
            + QStringList{"P"});
    QTest::newRow("executeWithSession, skipping permissions")
        << Mode::withSession << true << "P" << "0f3c2a9e-1b2c-4d5e-8f90-abcdef012345"
        << (QStringList{"--dangerously-skip-permissions", "--fallback-model", "sonnet", "-r",
                        "0f3c2a9e-1b2c-4d5e-8f90-abcdef012345", "-p"}
            + tail + QStringList{"P"});
    QTest::newRow("executeNewSession") << Mode::newSession << false << "P" << ""
                                       << (QStringList{"--fallback-model", "sonnet", "-p"} + tail + QStringList{"P"});
    QTest::newRow("prompt that looks like an option stays the prompt")
        << Mode::execute << false << "--help" << ""
        << (QStringList{"--fallback-model", "sonnet", "-c", "-p"} + tail + QStringList{"--help"});
    QTest::newRow("markdown list item as prompt")
        << Mode::newSession << false << "- fix the login\n- add tests" << ""
        << (QStringList{"--fallback-model", "sonnet", "-p"} + tail + QStringList{"- fix the login\n- add tests"});
    QTest::newRow("quotes and non-ASCII pass unchanged")
        << Mode::execute << false << "say \"héllo\" 'x' $HOME `id`" << ""
        << (QStringList{"--fallback-model", "sonnet", "-c", "-p"} + tail
            + QStringList{"say \"héllo\" 'x' $HOME `id`"});
}

void TestClaudeRuns::argumentVectors()
{
    QFETCH(Mode, mode);
    QFETCH(bool, skipPermissions);
    QFETCH(QString, prompt);
    QFETCH(QString, sessionId);
    QFETCH(QStringList, expected);

    _script->setOneShot(json::array({S::echoPrompt()}));
    ClaudeSpawner spawner(_locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(startRun(spawner, mode, recorder, _project, prompt, sessionId, skipPermissions)).finished);

    QCOMPARE(recorder.events, (QStringList{"output:" + prompt, "exit:0"}));
    QCOMPARE(_script->argv(), expected);
    QCOMPARE(_script->cwd(), QFileInfo(_project).canonicalFilePath());
    QCOMPARE(_script->env("PATH").section(QLatin1Char(':'), 0, 0), QFileInfo(_claude).path());
    QCOMPARE(_script->env("FORCE_COLOR"), QStringLiteral("0"));
    QVERIFY(!spawner.isRunning);
}

void TestClaudeRuns::unsafeSessionIdsAreRefused_data()
{
    QTest::addColumn<QString>("sessionId");
    QTest::newRow("empty") << "";
    QTest::newRow("option") << "--help";
    QTest::newRow("starts with a dash") << "-abc";
    QTest::newRow("path") << "../../etc/passwd";
    QTest::newRow("blank inside") << "abc def";
    QTest::newRow("line break") << "abc\n";
    QTest::newRow("non-ASCII letter") << "séance";
}

void TestClaudeRuns::unsafeSessionIdsAreRefused()
{
    QFETCH(QString, sessionId);

    ClaudeSpawner spawner(_locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(spawner.executeWithSession(recorder.callbacks(), _project, "P", sessionId, false)).finished);
    QCOMPARE(recorder.events, (QStringList{"error:Invalid session ID: " + sessionId, "exit:-1"}));
    QCOMPARE(_script->callCount(), 0);
    QVERIFY(!spawner.isRunning);
    QVERIFY(SessionId::parse(QStringLiteral("Ab_9-x")));
}

void TestClaudeRuns::progressFromEvent_data()
{
    QTest::addColumn<json>("event");
    QTest::addColumn<QString>("progress"); // "<none>" when there is none
    QTest::addColumn<QString>("textBuffer");

    const auto tool = [](const QString &name, const json &input) { return S::assistantToolUse(name, input); };
    const QString name41 = QString(41, QLatin1Char('n'));
    const QString thought150 = QString(150, QLatin1Char('t'));

    QTest::newRow("text then Read: text kept, progress from the tool")
        << S::assistant(json::array({S::textBlock("Let me check"), S::toolUseBlock("Read", {{"file_path", "/a/b/c.txt"}})}))
        << "📖 Reading c.txt" << "Let me check";
    QTest::newRow("Bash: detail after the last slash")
        << tool("Bash", {{"command", "cd /repo && ls"}}) << "⚡ Running repo && ls" << "";
    QTest::newRow("Bash without a slash") << tool("Bash", {{"command", "ls -la"}}) << "⚡ Running ls -la" << "";
    QTest::newRow("file name of 41 characters")
        << tool("Read", {{"file_path", ("/x/" + name41).toStdString()}}) << "📖 Reading " + name41.left(40) + ellipsis
        << "";
    QTest::newRow("file name of 40 characters")
        << tool("Read", {{"file_path", ("/x/" + name41.left(40)).toStdString()}}) << "📖 Reading " + name41.left(40)
        << "";
    QTest::newRow("Edit") << tool("Edit", {{"file_path", "/src/main.cpp"}}) << "✏️ Editing main.cpp" << "";
    QTest::newRow("Write") << tool("Write", {{"file_path", "notes.md"}}) << "✏️ Editing notes.md" << "";
    QTest::newRow("NotebookEdit") << tool("NotebookEdit", {{"path", "/n/a.ipynb"}}) << "✏️ Editing a.ipynb" << "";
    QTest::newRow("Grep pattern with a slash") << tool("Grep", {{"pattern", "foo/bar"}}) << "🔍 Searching bar" << "";
    QTest::newRow("Glob") << tool("Glob", {{"pattern", "**/*.cpp"}}) << "🔍 Searching *.cpp" << "";
    QTest::newRow("file_path wins over command")
        << tool("Bash", {{"command", "x"}, {"file_path", "/f"}}) << "⚡ Running f" << "";
    QTest::newRow("null key is passed over") << tool("Grep", {{"file_path", nullptr}, {"pattern", "TODO"}})
                                             << "🔍 Searching TODO" << "";
    QTest::newRow("only text details: a number is passed over")
        << tool("Read", {{"file_path", 42}, {"pattern", "*.h"}}) << "📖 Reading *.h" << "";
    QTest::newRow("only text details: an object is passed over")
        << tool("Bash", {{"command", {{"argv", {"ls"}}}}}) << "⚡ Running" << "";
    QTest::newRow("name that is not text")
        << S::assistant(json::array({json{{"type", "tool_use"}, {"name", 7}, {"input", json::object()}}})) << "🔧 tool" << "";
    QTest::newRow("thinking that is not text") << S::assistant(json::array({json{{"type", "thinking"}, {"thinking", {1, 2}}}}))
                                               << "<none>" << "";
    QTest::newRow("input without known keys") << tool("Read", {{"limit", 5}}) << "📖 Reading" << "";
    QTest::newRow("input not an object") << tool("Read", json("x")) << "📖 Reading" << "";
    QTest::newRow("Task has no detail") << tool("Task", {{"path", "/a/b"}}) << "🤖 Delegating to agent" << "";
    QTest::newRow("WebFetch") << tool("WebFetch", {{"url", "https://x"}}) << "🌐 Searching the web" << "";
    QTest::newRow("WebSearch") << tool("WebSearch", {{"query", "qt"}}) << "🌐 Searching the web" << "";
    QTest::newRow("other tool") << tool("TodoWrite", {{"path", "/a"}}) << "🔧 TodoWrite" << "";
    QTest::newRow("tool without a name")
        << S::assistant(json::array({json{{"type", "tool_use"}, {"input", json::object()}}})) << "🔧 tool" << "";
    QTest::newRow("thinking: first non-blank line, trimmed")
        << S::assistantThinking("\n   \n  Planning the change  \nsecond") << "Planning the change" << "";
    QTest::newRow("thinking of 150 characters") << S::assistantThinking(thought150) << thought150.left(100) + ellipsis
                                                << "";
    QTest::newRow("cut does not split a surrogate pair")
        << S::assistantThinking(QString(99, QLatin1Char('a')) + QString::fromUtf8("\xf0\x9f\x98\x80") + "tail")
        << QString(99, QLatin1Char('a')) + ellipsis << "";
    QTest::newRow("text appended unchanged, progress is its first line")
        << S::assistant(json::array({S::textBlock("\nFirst line\nsecond "), S::textBlock("more")})) << "more"
        << "\nFirst line\nsecond more";
    QTest::newRow("blank text is skipped") << S::assistantText(" \n ") << "<none>" << "";
    QTest::newRow("tool then text: the text is last")
        << S::assistant(json::array({S::toolUseBlock("Bash", {{"command", "ls"}}), S::textBlock("Done")})) << "Done"
        << "Done";
    QTest::newRow("other blocks and non-objects skipped")
        << S::assistant(json::array({json{{"type", "tool_result"}, {"content", "x"}}, json(3), json("text")}))
        << "<none>" << "";
    QTest::newRow("message not an object") << parseEvent(R"({"type":"assistant","message":"hi"})") << "<none>" << "";
    QTest::newRow("content not an array")
        << parseEvent(R"({"type":"assistant","message":{"content":"hi"}})") << "<none>" << "";
}

void TestClaudeRuns::progressFromEvent()
{
    QFETCH(json, event);
    QFETCH(QString, progress);
    QFETCH(QString, textBuffer);

    QString buffer;
    const std::optional<QString> got = StreamEventReader::_progressFromEvent(event, buffer);
    QCOMPARE(got.value_or(QStringLiteral("<none>")), progress);
    QCOMPARE(buffer, textBuffer);
}

void TestClaudeRuns::delivery_data()
{
    QTest::addColumn<json>("steps");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("result wins over earlier text")
        << json::array({S::event(S::assistantText("A")), S::event(S::assistantText("B")), S::event(S::result("Done."))})
        << QStringList{"progress:A", "progress:B", "output:Done.", "exit:0"};
    QTest::newRow("result without a string: the text blocks")
        << json::array({S::event(S::assistantText("A")), S::event(S::assistantText("B")),
                        S::event(S::resultWithoutText())})
        << QStringList{"progress:A", "progress:B", "output:AB", "exit:0"};
    QTest::newRow("blank result, no text, status 1 with standard error")
        << json::array({S::event(S::result("   ")), S::toStderr("boo"), S::sleepMs(20), S::toStderr("m"),
                        S::exitWith(1)})
        << QStringList{"error:boom", "exit:1"};
    QTest::newRow("status 1 without standard error: only the exit")
        << json::array({S::exitWith(1)}) << QStringList{"exit:1"};
    QTest::newRow("status 0 with standard error and no text: only the exit")
        << json::array({S::toStderr("warning"), S::exitWith(0)}) << QStringList{"exit:0"};
    QTest::newRow("no result event: text delivered after exit, error text not reported")
        << json::array({S::event(S::assistantText("partial")), S::toStderr("crash"), S::exitWith(2)})
        << QStringList{"progress:partial", "output:partial", "exit:2"};
    QTest::newRow("real capture with noise lines")
        << json::array({S::line("Warning: something odd"), S::line("[1, 2]"), S::line(""),
                        S::sample("claude-stream/gleam_v2.1.3_bash_ls_turn.jsonl"), S::line("{not json")})
        << QStringList{"progress:⚡ Running ls -la", "output:Here are the files in the current directory.", "exit:0"};
    QTest::newRow("an answer starting with U+FEFF keeps it")
        << json::array({S::event(S::result(QChar(0xFEFF) + QStringLiteral("Done.")))})
        << QStringList{"output:" + QString(QChar(0xFEFF)) + "Done.", "exit:0"};
    QTest::newRow("a second result event is not delivered again")
        << json::array({S::event(S::result("one")), S::event(S::result("two"))}) << QStringList{"output:one", "exit:0"};
    QTest::newRow("CRLF and CR line ends")
        << json::array({S::raw(QByteArray::fromStdString(S::assistantText("A").dump()) + "\r\n"),
                        S::raw(QByteArray::fromStdString(S::resultWithoutText().dump()) + "\r")})
        << QStringList{"progress:A", "output:A", "exit:0"};
    QTest::newRow("last line without a line break")
        << json::array({S::raw(QByteArray::fromStdString(S::result("tail").dump()))}) << QStringList{"output:tail", "exit:0"};
    // One hostile line must not take the application down: nothing of a value
    // of unbounded depth is written out again.
    const qint64 depth = 80000;
    QTest::newRow("a value nested 80,000 levels deep")
        << json::array({S::repeat("[", depth, R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":)",
                                  QString(depth, QLatin1Char(']')) + "}}]}}"),
                        S::event(S::result("still here"))})
        << QStringList{"progress:⚡ Running", "output:still here", "exit:0"};
    // The refused tools are the outcome's (see runGivesItsOutcome); the answer stays as claude gave it.
    QTest::newRow("refused tools leave the answer alone")
        << json::array({S::event(S::resultWithDenials("Could not do it.", json::array({S::denial("Bash", {{"command", "rm x"}})})))})
        << QStringList{"output:Could not do it.", "exit:0"};
    QTest::newRow("character split across writes")
        << json::array({S::raw(R"({"type":"result","result":"price 5 )"), S::hex("\xe2\x82"), S::sleepMs(50),
                        S::hex("\xac"), S::raw("\"}\n")})
        << QStringList{"output:price 5 €", "exit:0"};
}

void TestClaudeRuns::delivery()
{
    QFETCH(json, steps);
    QFETCH(QStringList, events);

    _script->setOneShot(steps);
    ClaudeSpawner spawner(_locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(spawner.executeNewSession(recorder.callbacks(), _project, "P", false)).finished);
    QCOMPARE(recorder.events, events);
    QVERIFY(!spawner.isRunning);
}

void TestClaudeRuns::runGivesItsOutcome_data()
{
    QTest::addColumn<json>("steps");
    QTest::addColumn<RunOutcome>("expected");
    QTest::addColumn<bool>("toldAtResult"); // the answer was told as progress when the result came

    const auto outcome = [](RunOutcome::Kind kind, const QString &answer, const QStringList &errors, int exitStatus,
                            const QStringList &denied = {}) {
        RunOutcome o;
        o.kind = kind;
        o.answer = answer;
        o.errors = errors;
        o.exitStatus = exitStatus;
        o.deniedTools = denied;
        return o;
    };
    using K = RunOutcome::Kind;
    QTest::newRow("result text") << json::array({S::event(S::assistantText("A")), S::event(S::result("Done."))})
                                 << outcome(K::answer, "Done.", {}, 0) << true;
    QTest::newRow("text blocks when the result has none")
        << json::array({S::event(S::assistantText("A")), S::event(S::resultWithoutText())}) << outcome(K::answer, "A", {}, 0) << true;
    QTest::newRow("the first result is the answer")
        << json::array({S::event(S::result("one")), S::event(S::result("two"))}) << outcome(K::answer, "one", {}, 0) << true;
    QTest::newRow("standard error of a failed run")
        << json::array({S::toStderr("boom"), S::exitWith(2)}) << outcome(K::error, "", {"boom"}, 2) << false;
    QTest::newRow("failed without a word") << json::array({S::exitWith(1)}) << outcome(K::noOutput, "", {}, 1) << false;
    QTest::newRow("standard error of a run that succeeded is no error")
        << json::array({S::toStderr("warning"), S::exitWith(0)}) << outcome(K::noOutput, "", {}, 0) << false;
    QTest::newRow("refused tools, each once, in order")
        << json::array({S::event(S::resultWithDenials("Could not do it.",
                                                      json::array({S::denial("Bash", {{"command", "rm x"}}),
                                                                   S::denial("Write", {{"file_path", "/p/a"}}),
                                                                   S::denial("Bash", {{"command", "rm y"}})})))})
        << outcome(K::answer, "Could not do it.", {}, 0, {"Bash", "Write"}) << true;
    QTest::newRow("refused tools without an answer still answer")
        << json::array({S::event(S::resultWithDenials("  ", json::array({S::denial("Bash", {{"command", "ls"}})})))})
        << outcome(K::answer, "", {}, 0, {"Bash"}) << false;
}

void TestClaudeRuns::runGivesItsOutcome()
{
    QFETCH(json, steps);
    QFETCH(RunOutcome, expected);
    QFETCH(bool, toldAtResult);

    QStringList told;
    const auto run = runTelling(steps, RunEvent::Kind::answer, told);
    QVERIFY(run.finished);
    const RunOutcome &got = *run.value;
    QCOMPARE(int(got.kind), int(expected.kind));
    QCOMPARE(got.answer, expected.answer);
    QCOMPARE(got.errors, expected.errors);
    QCOMPARE(got.exitStatus, expected.exitStatus);
    QCOMPARE(got.deniedTools, expected.deniedTools);
    // The answer of a result event is told once, as it came.
    QCOMPARE(told, toldAtResult ? QStringList{expected.answer} : QStringList{});
}

void TestClaudeRuns::textBeingWrittenIsTold_data()
{
    QTest::addColumn<json>("steps");
    QTest::addColumn<QStringList>("texts");
    const QString helper = QStringLiteral("Here is **the** helper:\n\n```python\ndef add(a, b):\n    return a + b\n```\n\n");
    // claude 2.1.347 with --include-partial-messages, as captured.
    QTest::newRow("a message, a tool call, then a new message")
        << json::array({S::sample("claude-stream/partial-messages/oneshot.stdout.jsonl")})
        << QStringList{"I'll look at", "I'll look at the files f", "I'll look at the files first.",
                       "Here is **the** ", "Here is **the** helper:\n\n```pyth",
                       "Here is **the** helper:\n\n```python\ndef add(a, b)",
                       "Here is **the** helper:\n\n```python\ndef add(a, b):\n    return a +",
                       helper + "Call `ad", helper + "Call `add(1, 2)` to get ", helper + "Call `add(1, 2)` to get 3."};
    QTest::newRow("thinking is not the text")
        << json::array({S::sample("claude-stream/partial-messages/thinking.stdout.jsonl")})
        << QStringList{"Short answer", "Short answer after think", "Short answer after thinking."};
    const auto delta = [](const char *text, json parent) {
        return S::event(json{{"type", "stream_event"},
                             {"event", {{"type", "content_block_delta"}, {"index", 0},
                                        {"delta", {{"type", "text_delta"}, {"text", text}}}}},
                             {"session_id", "s"},
                             {"parent_tool_use_id", parent}});
    };
    QTest::newRow("a subagent's text is not the answer's")
        << json::array({delta("Mine ", nullptr), delta("theirs", "toolu_01sub"), delta("too", nullptr),
                        S::event(S::result("Mine too"))})
        << QStringList{"Mine ", "Mine too"};
    QTest::newRow("fake claude writing text")
        << json::array({S::writeText("One two three", 4), S::event(S::result("One two three"))})
        << QStringList{"One ", "One two ", "One two thre", "One two three"};
}

void TestClaudeRuns::textBeingWrittenIsTold()
{
    QFETCH(json, steps);
    QFETCH(QStringList, texts);

    QStringList told;
    const auto run = runTelling(steps, RunEvent::Kind::text, told);
    QVERIFY(run.finished);
    QCOMPARE(told, texts);
    QCOMPARE(int(run.value->kind), int(RunOutcome::Kind::answer));
}

void TestClaudeRuns::killedRunIsCancelledUnlessItHadAnswered_data()
{
    QTest::addColumn<json>("steps");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("answer");
    QTest::newRow("before its result: cancelled, with what it said")
        << json::array({S::event(S::assistantText("partial")), S::mark("said"), S::hang()})
        << int(RunOutcome::Kind::cancelled) << "partial";
    QTest::newRow("after its result: answered")
        << json::array({S::event(S::result("all done")), S::mark("said"), S::hang()}) << int(RunOutcome::Kind::answer)
        << "all done";
}

void TestClaudeRuns::killedRunIsCancelledUnlessItHadAnswered()
{
    QFETCH(json, steps);
    QFETCH(int, kind);
    QFETCH(QString, answer);

    _script->setOneShot(steps);
    ClaudeSpawner spawner(_locator, _options);
    auto run = AsyncTest::start(spawner.run(OneShotRequest{_project, "P", Conversation::mostRecent(), false}));
    QTRY_COMPARE(_script->markTimesUs(QStringLiteral("said")).size(), 1);
    QTest::qWait(50); // the line before the mark has been read
    spawner.kill();
    QVERIFY(AsyncTest::waitFor(run, 5000));
    QCOMPARE(int(run->value->kind), kind);
    QCOMPARE(run->value->answer, answer);
    QCOMPARE(run->value->exitStatus, std::optional<int>(143));
}

void TestClaudeRuns::answerArrivesBeforeTheChildExits()
{
    // The child never exits by itself: the answer must come from the result line.
    _script->setOneShot(json::array({S::event(S::result("early")), S::hang()}));
    ClaudeSpawner spawner(_locator, _options);
    Recorder recorder;
    recorder.onOutputHook = [&spawner](const QString &) { spawner.kill(); };
    QVERIFY(AsyncTest::settle(spawner.execute(recorder.callbacks(), _project, "P", false)).finished);
    QCOMPARE(recorder.events, (QStringList{"output:early", "exit:143"}));
}

void TestClaudeRuns::lineOfSeveralMegabytes()
{
    const qint64 size = 6 * 1024 * 1024;
    _script->setOneShot(json::array({S::line("noise"), S::repeat("é", size / 2, R"({"type":"result","result":")", "\"}"),
                                     S::event(S::assistantText("after"))}));
    ClaudeSpawner spawner(_locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(spawner.execute(recorder.callbacks(), _project, "P", false)).finished);
    QCOMPARE(recorder.events.size(), 3);
    QCOMPARE(recorder.events[0].size(), qsizetype(QStringLiteral("output:").size() + size / 2));
    QVERIFY(recorder.events[0] == "output:" + QString(size / 2, QChar(0xE9)));
    QCOMPARE(recorder.events.mid(1), (QStringList{"progress:after", "exit:0"}));
}

void TestClaudeRuns::secondRunWhileRunningIsRefused()
{
    _script->setOneShot(json::array({S::hang()}));
    ClaudeSpawner spawner(_locator, _options);
    Recorder first;
    QCoro::Task<> running = spawner.execute(first.callbacks(), _project, "P", false);
    QVERIFY(spawner.isRunning);
    QTRY_COMPARE(_script->callCount(), 1);

    Recorder second;
    QVERIFY(AsyncTest::settle(spawner.executeWithSession(second.callbacks(), _project, "Q", "abc", false)).finished);
    QCOMPARE(second.events, QStringList{"error:Claude is already running"});

    spawner.kill();
    QVERIFY(AsyncTest::settle(std::move(running)).finished);
    QCOMPARE(first.events, QStringList{"exit:143"});
    QCOMPARE(_script->callCount(), 1);
}

void TestClaudeRuns::startFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("claude not found") << "none"
                                      << "Exception: Claude CLI not found. Install with: npm install -g "
                                         "@anthropic-ai/claude-code";
    QTest::newRow("claude not executable") << "not executable" << "";
    QTest::newRow("working folder missing") << "no folder" << "";
}

void TestClaudeRuns::startFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, errorStart);

    QString folder = _project;
    if (setup == "none") {
        QFile::remove(_claude);
    } else if (setup == "not executable") {
        QFile::remove(_claude);
        _home->writeFile(_claude, "#!/bin/sh\n");
    } else {
        folder = _home->filePath(QStringLiteral("gone"));
    }
    ClaudeSpawner spawner(_locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(spawner.execute(recorder.callbacks(), folder, "P", false)).finished);
    QCOMPARE(recorder.events.size(), 2);
    QVERIFY2(recorder.events[0].startsWith("error:" + errorStart), qPrintable(recorder.events[0]));
    QVERIFY(recorder.events[0].size() > 6);
    QCOMPARE(recorder.events[1], QStringLiteral("exit:-1"));
    QVERIFY(!spawner.isRunning);
    QCOMPARE(_script->callCount(), 0);
}

void TestClaudeRuns::killEndsTheRunThroughItsOwnSteps_data()
{
    QTest::addColumn<json>("steps");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("text so far is delivered")
        << json::array({S::toStderr("noise"), S::event(S::assistantText("partial")), S::hang()})
        << QStringList{"progress:partial", "output:partial", "exit:143"};
    QTest::newRow("no text: standard error is reported")
        << json::array({S::toStderr("stopping"), S::event(S::assistantToolUse("Bash", {{"command", "sleep 9"}})), S::hang()})
        << QStringList{"progress:⚡ Running sleep 9", "error:stopping", "exit:143"};
}

void TestClaudeRuns::killEndsTheRunThroughItsOwnSteps()
{
    QFETCH(json, steps);
    QFETCH(QStringList, events);

    _script->setOneShot(steps);
    ClaudeSpawner spawner(_locator, _options);
    Recorder recorder;
    bool idleRightAfterKill = false;
    recorder.onProgressHook = [&](const QString &) {
        // Let the standard error arrive first.
        QTimer::singleShot(100, &spawner, [&] {
            spawner.kill();
            idleRightAfterKill = !spawner.isRunning;
        });
    };
    QVERIFY(AsyncTest::settle(spawner.execute(recorder.callbacks(), _project, "P", false)).finished);
    QVERIFY(idleRightAfterKill);
    QCOMPARE(recorder.events, events);

    spawner.kill(); // nothing running: does nothing
    QVERIFY(!spawner.isRunning);
}

void TestClaudeRuns::killedRunEndingLateLeavesTheNewRunAlone()
{
    // The first child's end is only seen once the second run has started.
    const json killed = {{"oneShot", json::array({S::hang()})}};
    const json second = {{"oneShot", json::array({S::event(S::assistantText("second")), S::hang()})}};
    _script->setRuns(json::array({killed, second}));

    ClaudeSpawner spawner(_locator, _options);
    Recorder first;
    QCoro::Task<> firstRun = spawner.execute(first.callbacks(), _project, "one", false);
    QTRY_COMPARE(_script->callCount(), 1);
    spawner.kill();
    Recorder next;
    QCoro::Task<> secondRun = spawner.execute(next.callbacks(), _project, "two", false);
    QVERIFY(spawner.isRunning);

    QVERIFY(AsyncTest::settle(std::move(firstRun)).finished);
    QCOMPARE(first.events, QStringList{"exit:143"});
    QVERIFY(spawner.isRunning);

    // kill() still reaches the second child: the first run did not clear it.
    QTRY_COMPARE(next.events, QStringList{"progress:second"});
    spawner.kill();
    QVERIFY(AsyncTest::settle(std::move(secondRun)).finished);
    QCOMPARE(next.events, (QStringList{"progress:second", "output:second", "exit:143"}));
}

void TestClaudeRuns::destroyingTheSpawnerStopsItsChild()
{
    _script->setOneShot(json::array({S::event(S::assistantText("x")), S::hang()}));
    auto spawner = std::make_unique<ClaudeSpawner>(_locator, _options);
    Recorder recorder;
    QCoro::Task<> run = spawner->execute(recorder.callbacks(), _project, "P", false);
    QTRY_COMPARE(recorder.events, QStringList{"progress:x"});
    spawner.reset();
    // The run only ends once its child has exited; its owner hears nothing more.
    QVERIFY(AsyncTest::settle(std::move(run)).finished);
    QCOMPARE(recorder.events, QStringList{"progress:x"});
}

void TestClaudeRuns::childIgnoringTheStopIsKilled()
{
    // A child that ignores SIGTERM must not keep the bot busy for good: after
    // the grace period it is killed, and the run ends.
    _script->setOneShot(json::array({S::ignoreTerm(), S::event(S::assistantText("x")), S::hang()}));
    ClaudeSpawner spawner(_locator, _options);
    Recorder recorder;
    auto run = AsyncTest::start(spawner.execute(recorder.callbacks(), _project, "P", false));
    QTRY_COMPARE(recorder.events, QStringList{"progress:x"});
    spawner.kill();
    QVERIFY(AsyncTest::waitFor(run, 5000));
    QCOMPARE(recorder.events, (QStringList{"progress:x", "output:x", "exit:137"}));

    // stop() waits until the child has gone.
    _script->setOneShot(json::array({S::ignoreTerm(), S::mark(QStringLiteral("up")), S::hang()}));
    Recorder second;
    auto next = AsyncTest::start(spawner.execute(second.callbacks(), _project, "P", false));
    QTRY_COMPARE(_script->markTimesUs(QStringLiteral("up")).size(), 1);
    QVERIFY(AsyncTest::settle(spawner.stop(), 5000).succeeded());
    QVERIFY(!spawner.isRunning);
    QVERIFY(AsyncTest::waitFor(next, 1000));
    QCOMPARE(second.events, QStringList{"exit:137"});
}

void TestClaudeRuns::contextMeasurementHasATimeLimit()
{
    _script->setJson(json::array({S::ignoreTerm(), S::hang()}));
    ClaudeSpawner spawner(_locator, _options);
    const auto size = AsyncTest::settle(spawner.measureContextSize(_project), 5000);
    QVERIFY(size.finished);
    QVERIFY(!size.value->has_value());
}

void TestClaudeRuns::errorTextsAreClassified_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rateLimit");
    QTest::addColumn<bool>("contextFull");
    QTest::newRow("rate limit, any case") << "You hit a Rate Limit" << true << false;
    QTest::newRow("rate_limit_error") << "API Error: 429 {\"type\":\"rate_limit_error\"}" << true << false;
    QTest::newRow("prompt too long") << "prompt too long" << false << true;
    QTest::newRow("Prompt is too long") << "API Error: Prompt is too long" << false << true;
    QTest::newRow("context limit") << "context limit reached" << false << true;
    QTest::newRow("CONTEXT WINDOW") << "CONTEXT WINDOW exceeded" << false << true;
    QTest::newRow("neither") << "rate-limited? the context is fine" << false << false;
}

void TestClaudeRuns::errorTextsAreClassified()
{
    QFETCH(QString, text);
    QFETCH(bool, rateLimit);
    QFETCH(bool, contextFull);
    QCOMPARE(ClaudeErrorText::isRateLimitError(text), rateLimit);
    QCOMPARE(ClaudeErrorText::isContextFullError(text), contextFull);
}

QTEST_GUILESS_MAIN(TestClaudeRuns)
#include "tst_clauderuns.moc"
