#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"
#include "claude/ClaudeProcess.h"
#include "claude/InteractiveClaudeSession.h"
#include "support/AsyncTest.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

using json = nlohmann::json;
using S = FakeClaudeScript;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(json)

namespace {

// The callbacks of the turns sent through one session, recorded in order.
struct Recorder
{
    QStringList events;

    QCoro::Task<> send(InteractiveClaudeSession &session, const QString &prompt, const QString &tag = {})
    {
        const QString prefix = tag.isEmpty() ? QString() : tag + QLatin1Char(' ');
        return session.send(
            prompt, [this, prefix](const QString &text) { events << prefix + "error:" + text; },
            [this, prefix](const QString &text) { events << prefix + "output:" + text; },
            [this, prefix](const QString &text) { events << prefix + "progress:" + text; });
    }
};

bool cancelled(InteractiveClaudeSession &session)
{
    return AsyncTest::settle(session.cancel()).value.value_or(false);
}

QString exitedText(int status)
{
    return QStringLiteral("Interactive Claude exited (code %1) before responding.").arg(status);
}

} // namespace

class TestInteractiveSession : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstSendStartsOneProcess_data();
    void firstSendStartsOneProcess();
    void laterSendsReuseTheProcess();
    void turnsRunOneAfterTheOther();
    void idleProcessIsStopped();
    void exitDuringATurn_data();
    void exitDuringATurn();
    void resultLinesReadInPart_data();
    void resultLinesReadInPart();
    void standardErrorCountsPerTurn();
    void cancelInterruptsTheTurn();
    void cancelWhileReady();
    void sendRightAfterCancelStartsAFreshProcess();
    void userTurnLine_data();
    void userTurnLine();
    void startFailures_data();
    void startFailures();
    void writeFailsWhileTheProcessLives();
    void writeFailsAfterTheProcessHasGone();
    void destroyingTheSessionStopsItsProcess();
    void childIgnoringTheStopIsKilled();
    void childLeftAtExitIsEnded();
    void staleProcessStopsWhenIdle();
    void stopDropsTheTurnWaitingToStart();
    void approvalRequestsAreAnsweredOnce();
    void grantsComeBackWithTheNextProcess_data();
    void grantsComeBackWithTheNextProcess();
    void requestWithoutListenerIsDenied();
    void pendingRequestHoldsOffTheIdleStop();
    void interruptWithdrawsThePendingRequest();
    void requestsThatCannotBeReadWhole_data();
    void requestsThatCannotBeReadWhole();

private:
    std::unique_ptr<TestHome> _home;
    std::unique_ptr<FakeClaudeScript> _script;
    QString _claude;
    QString _project;
    std::shared_ptr<ClaudeLocator> _locator;
    // A short grace before SIGKILL: a child that ignores SIGTERM ends quickly.
    ClaudeRunOptions _options{300ms, 800ms};
};

void TestInteractiveSession::init()
{
    _home = std::make_unique<TestHome>();
    _script = std::make_unique<FakeClaudeScript>();
    _claude = _home->installFakeClaude();
    _locator = TestHome::claudeLocator();
    _project = _home->filePath(QStringLiteral("code/app.v2"));
    QDir().mkpath(_project);
}

void TestInteractiveSession::cleanup()
{
    _script.reset();
    _home.reset();
}

void TestInteractiveSession::firstSendStartsOneProcess_data()
{
    QTest::addColumn<bool>("skipPermissions");
    QTest::addColumn<QStringList>("expectedArgs");
    const QStringList common{"--fallback-model", "sonnet", "-c", "-p", "--input-format", "stream-json",
                             "--output-format", "stream-json", "--verbose", "--include-partial-messages"};
    QTest::newRow("asking permissions") << false << (QStringList{"--permission-prompt-tool", "stdio"} + common);
    QTest::newRow("skipping permissions") << true << (QStringList{"--dangerously-skip-permissions"} + common);
}

void TestInteractiveSession::firstSendStartsOneProcess()
{
    QFETCH(bool, skipPermissions);
    QFETCH(QStringList, expectedArgs);

    // A real captured turn: noise events, a Bash tool use, text, the result, and
    // one more event after the result.
    _script->setInteractive(json::array({json::array({S::sample("claude-stream/tarsee_v2.1.319_bash_turn.stdout.jsonl")})}));
    InteractiveClaudeSession session(_project, skipPermissions, _locator, _options);
    QVERIFY(!session.hasProcess());
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "run echo")).finished);

    QCOMPARE(recorder.events, (QStringList{"progress:⚡ Running echo hi-from-bash", "progress:The tool said hi.",
                                           "output:The tool said hi."}));
    QCOMPARE(_script->callCount(), 1);
    QCOMPARE(_script->argv(), expectedArgs);
    QCOMPARE(_script->cwd(), QFileInfo(_project).canonicalFilePath());
    QCOMPARE(_script->env("FORCE_COLOR"), QStringLiteral("0"));
    QCOMPARE(_script->env("PATH").section(QLatin1Char(':'), 0, 0), QFileInfo(_claude).path());
    QTRY_COMPARE(_script->stdinLines(),
                 QStringList{R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"run echo"}]}})"});
    QVERIFY(session.hasProcess());
    QVERIFY(!session.isBusy());
}

void TestInteractiveSession::laterSendsReuseTheProcess()
{
    // The second turn outlasts the idle limit: the timer must not run during a turn.
    _script->setInteractive(json::array({json::array({S::echoPrompt()}),
                                         json::array({S::sleepMs(900), S::echoPrompt()})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    session.idleTimeout = 500ms;
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "one")).finished);
    QTest::qWait(50);
    QVERIFY(AsyncTest::settle(recorder.send(session, "two")).finished);
    QCOMPARE(recorder.events, (QStringList{"output:one", "output:two"}));
    QCOMPARE(_script->callCount(), 1);
    QCOMPARE(_script->stdinLines().size(), 2);
}

void TestInteractiveSession::turnsRunOneAfterTheOther()
{
    // While the first turn is answered, nothing of the second may be waiting.
    _script->setInteractive(json::array({json::array({S::sleepMs(300), S::logPendingInput(), S::echoPrompt()})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QCoro::Task<> first = recorder.send(session, "first", "1");
    QCoro::Task<> second = recorder.send(session, "second", "2");
    QVERIFY(AsyncTest::settle(std::move(second)).finished);
    QVERIFY(AsyncTest::settle(std::move(first)).finished);
    QCOMPARE(recorder.events, (QStringList{"1 output:first", "2 output:second"}));
    QCOMPARE(_script->pendingInputs(), (QList<qint64>{0, 0}));
    QCOMPARE(_script->callCount(), 1);
}

void TestInteractiveSession::idleProcessIsStopped()
{
    InteractiveClaudeSession session(_project, false, _locator, _options);
    session.idleTimeout = 200ms;
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "one")).finished);
    QVERIFY(session.hasProcess());
    QTRY_VERIFY(!session.hasProcess());
    // The stop finds no turn and reports nothing.
    QCOMPARE(recorder.events, QStringList{"output:ok"});

    QVERIFY(AsyncTest::settle(recorder.send(session, "two")).finished);
    QCOMPARE(recorder.events, (QStringList{"output:ok", "output:ok"}));
    QCOMPARE(_script->callCount(), 2);
    QCOMPARE(_script->argv(1), _script->argv(0));
}

void TestInteractiveSession::exitDuringATurn_data()
{
    QTest::addColumn<json>("turn");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("status 1, no text, no standard error")
        << json::array({S::exitWith(1)}) << QStringList{"error:" + exitedText(1)};
    QTest::newRow("standard error is reported, trimmed")
        << json::array({S::toStderr("\n  fatal: out of memory \n"), S::exitWith(3)})
        << QStringList{"error:fatal: out of memory"};
    QTest::newRow("text so far is the answer")
        << json::array({S::event(S::assistantText("half an ")), S::event(S::assistantText("answer")),
                        S::toStderr("crash"), S::exitWith(1)})
        << QStringList{"progress:half an", "progress:answer", "output:half an answer"};
    QTest::newRow("status 0 before the result") << json::array({S::exitWith(0)}) << QStringList{"error:" + exitedText(0)};
    QTest::newRow("result without text ends the turn silently")
        << json::array({S::event(S::resultWithoutText())}) << QStringList{};
    QTest::newRow("last line without a line break still counts")
        << json::array({S::raw(QByteArray::fromStdString(S::result("tail").dump())), S::exitWith(0)})
        << QStringList{"output:tail"};
}

void TestInteractiveSession::exitDuringATurn()
{
    QFETCH(json, turn);
    QFETCH(QStringList, events);

    const json turns = json::array({turn, json::array({S::event(S::result("ok"))})});
    _script->setRuns(json::array({json{{"interactive", {{"turns", turns}}}}, json::object()}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "P")).finished);
    QCOMPARE(recorder.events, events);
    QVERIFY(!session.isBusy());

    // Whatever happened, the next prompt is answered (by a new process if needed).
    recorder.events.clear();
    QVERIFY(AsyncTest::settle(recorder.send(session, "again")).finished);
    QCOMPARE(recorder.events, QStringList{"output:ok"});
}

void TestInteractiveSession::resultLinesReadInPart_data()
{
    QTest::addColumn<json>("turn");
    QTest::addColumn<QStringList>("events");

    const QString head = R"({"type":"result","subtype":"success","is_error":false,)";
    QTest::newRow("lone surrogate escape")
        << json::array({S::line(head + R"("result":"half \ud83d of it","session_id":"s"})")})
        << QStringList{"output:half " + QString(QChar(0xFFFD)) + " of it"};
    QTest::newRow("cut off after the result text")
        << json::array({S::line(head + R"("result":"done","usage":{"input_tokens":)")}) << QStringList{"output:done"};
    QTest::newRow("nested far too deep after the result text")
        << json::array({S::repeat("[", 100000, head + R"("result":"deep","structured_output":)", QString(100000, ']') + "}")})
        << QStringList{"output:deep"};
    QTest::newRow("result text unreadable: the text blocks answer")
        << json::array({S::event(S::assistantText("from the blocks")), S::line(head + R"("result":"bad \q escape"})")})
        << QStringList{"progress:from the blocks", "output:from the blocks"};
    QTest::newRow("nothing but the type: no answer, as a result without text")
        << json::array({S::line(R"({"type":"result","result":)")}) << QStringList{};
}

void TestInteractiveSession::resultLinesReadInPart()
{
    QFETCH(json, turn);
    QFETCH(QStringList, events);

    // The turn ends at its result, not at the process's exit: it stays for the next.
    _script->setInteractive(json::array({turn, json::array({S::echoPrompt()})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "P"), 5000).finished);
    QCOMPARE(recorder.events, events);
    QVERIFY(session.hasProcess());
    recorder.events.clear();
    QVERIFY(AsyncTest::settle(recorder.send(session, "next"), 5000).finished);
    QCOMPARE(recorder.events, QStringList{"output:next"});
    QCOMPARE(_script->callCount(), 1);
}

void TestInteractiveSession::standardErrorCountsPerTurn()
{
    _script->setInteractive(json::array({json::array({S::toStderr("old warning"), S::echoPrompt()}),
                                         json::array({S::exitWith(1)})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "one")).finished);
    QVERIFY(AsyncTest::settle(recorder.send(session, "two")).finished);
    QCOMPARE(recorder.events, (QStringList{"output:one", "error:" + exitedText(1)}));
}

void TestInteractiveSession::cancelInterruptsTheTurn()
{
    _script->setInteractive(
        json::array({json::array({S::event(S::assistantText("working")), S::hang()}), json::array({S::echoPrompt()})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QCoro::Task<> turn = recorder.send(session, "P");
    QTRY_COMPARE(recorder.events, QStringList{"progress:working"});
    QVERIFY(session.isBusy());

    QVERIFY(cancelled(session));
    QVERIFY(AsyncTest::settle(std::move(turn)).finished);
    // Neither the text so far nor an error: the caller reports the cancellation.
    QCOMPARE(recorder.events, QStringList{"progress:working"});
    QVERIFY(!session.isBusy());
    QCOMPARE(_script->logged("interrupt").size(), 1);
    QCOMPARE(_script->logged("interrupt").first()["during"].dump(), json("turn").dump());

    // The conversation goes on in the same process.
    QVERIFY(session.hasProcess());
    QVERIFY(AsyncTest::settle(recorder.send(session, "two")).finished);
    QCOMPARE(recorder.events, (QStringList{"progress:working", "output:two"}));
    QCOMPARE(_script->callCount(), 1);
}

void TestInteractiveSession::cancelWhileReady()
{
    InteractiveClaudeSession session(_project, false, _locator, _options);
    QVERIFY(!cancelled(session)); // no process at all

    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "P")).finished);
    QVERIFY(session.hasProcess());
    QVERIFY(!cancelled(session));
    QTRY_VERIFY(!session.hasProcess());
    QCOMPARE(recorder.events, QStringList{"output:ok"});
}

void TestInteractiveSession::sendRightAfterCancelStartsAFreshProcess()
{
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "one")).finished);
    QVERIFY(!cancelled(session));
    // The stopping process has not exited yet; the prompt must not go to it.
    QVERIFY(session.hasProcess());
    QVERIFY(AsyncTest::settle(recorder.send(session, "two")).finished);
    QCOMPARE(recorder.events, (QStringList{"output:ok", "output:ok"}));
    QCOMPARE(_script->callCount(), 2);
}

void TestInteractiveSession::userTurnLine_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QByteArray>("line");

    const QByteArray head = R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":")";
    const QByteArray tail = "\"}]}}\n";
    QTest::newRow("plain") << "hello" << head + "hello" + tail;
    QTest::newRow("quotes, backslashes, line breaks")
        << "say \"hi\"\\n\nC:\\dir\r\n\ttab" << head + R"(say \"hi\"\\n\nC:\\dir\r\n\ttab)" + tail;
    QTest::newRow("non-ASCII as itself") << "héllo 😀 €" << head + "héllo 😀 €" + tail;
    QTest::newRow("control character") << QString("a") + QChar(0x1b) + "b" << head + R"(a\u001bb)" + tail;
    QTest::newRow("slash unescaped") << "a/b" << head + "a/b" + tail;
    QTest::newRow("empty") << "" << head + tail;
}

void TestInteractiveSession::userTurnLine()
{
    QFETCH(QString, prompt);
    QFETCH(QByteArray, line);

    QCOMPARE(InteractiveClaudeSession::userTurnLine(prompt), line);

    // The process reads it as one line and gets the prompt back intact.
    _script->setInteractive(json::array({json::array({S::echoPrompt()})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, prompt)).finished);
    QCOMPARE(_script->stdinLines(), QStringList{QString::fromUtf8(line.chopped(1))});
    // An empty answer is no answer.
    QCOMPARE(recorder.events, prompt.isEmpty() ? QStringList{} : QStringList{"output:" + prompt});
}

void TestInteractiveSession::startFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expectedStart");
    QTest::newRow("claude not found")
        << "none"
        << "error:Failed to start interactive session: Exception: Claude CLI not found. Install with: npm install -g "
           "@anthropic-ai/claude-code";
    QTest::newRow("claude not executable") << "not executable" << "error:Failed to start interactive session: ";
}

void TestInteractiveSession::startFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, expectedStart);

    QFile::remove(_claude);
    if (setup == "not executable")
        _home->writeFile(_claude, "#!/bin/sh\n");
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "P")).finished);
    QCOMPARE(recorder.events.size(), 1);
    QVERIFY2(recorder.events[0].startsWith(expectedStart), qPrintable(recorder.events[0]));
    QVERIFY(recorder.events[0].size() > expectedStart.size() || setup == "none");
    QVERIFY(!session.isBusy());
    QVERIFY(!session.hasProcess());
}

void TestInteractiveSession::writeFailsWhileTheProcessLives()
{
    // The process stops reading after the first turn but stays alive.
    _script->setInteractive(json::array({json::array({S::closeStdin(), S::echoPrompt()})}), json::array(),
                            json::array({S::hang()}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "one")).finished);
    QVERIFY(AsyncTest::settle(recorder.send(session, "two")).finished);
    // The failed write is reported, the process stopped, and its exit ends the turn.
    QCOMPARE(recorder.events.size(), 3);
    QCOMPARE(recorder.events[0], QStringLiteral("output:one"));
    QVERIFY2(recorder.events[1].startsWith("error:Failed to send to Claude: "), qPrintable(recorder.events[1]));
    QCOMPARE(recorder.events[2], "error:" + exitedText(143));
    QVERIFY(!session.isBusy());
    QVERIFY(!session.hasProcess());
}

void TestInteractiveSession::writeFailsAfterTheProcessHasGone()
{
    // The process dies right after starting, and its exit is handled before the
    // turn is written: no exit handling is left to end the turn.
    _script->setRuns(json::array({json{{"interactive", {{"start", json::array({S::exitWith(1)})}}}}, json::object()}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QCoro::Task<> turn = recorder.send(session, "P");
    QProcess *process = session.findChild<QProcess *>();
    QVERIFY(process);
    connect(process, &QProcess::started, process, [process] { process->waitForFinished(5000); });
    QVERIFY(AsyncTest::settle(std::move(turn)).finished);
    QCOMPARE(recorder.events, QStringList{"error:Failed to send to Claude: the Claude process is not running"});
    QVERIFY(!session.isBusy());

    recorder.events.clear();
    QVERIFY(AsyncTest::settle(recorder.send(session, "again")).finished);
    QCOMPARE(recorder.events, QStringList{"output:ok"});
}

void TestInteractiveSession::destroyingTheSessionStopsItsProcess()
{
    _script->setInteractive(json::array({json::array({S::event(S::assistantText("x")), S::hang()})}));
    auto session = std::make_unique<InteractiveClaudeSession>(_project, false, _locator, _options);
    Recorder recorder;
    QCoro::Task<> turn = recorder.send(*session, "P");
    QCoro::Task<> queued = recorder.send(*session, "Q");
    QTRY_COMPARE(recorder.events, QStringList{"progress:x"});
    QPointer<QProcess> process = session->findChild<QProcess *>();
    QVERIFY(process);
    session.reset();
    // Both sends return; the child is stopped and cleaned up; nothing more is reported.
    QVERIFY(AsyncTest::settle(std::move(turn)).finished);
    QVERIFY(AsyncTest::settle(std::move(queued)).finished);
    QTRY_VERIFY(process.isNull());
    QCOMPARE(recorder.events, QStringList{"progress:x"});
}

void TestInteractiveSession::childIgnoringTheStopIsKilled()
{
    // /cancel must end a turn even when claude neither reads the interrupt
    // (its input closed) nor ends on SIGTERM.
    const json hanging = {{"interactive", {{"start", json::array({S::ignoreTerm()})},
                                           {"turns", json::array({json::array({S::event(S::assistantText("working")),
                                                                               S::closeStdin(), S::hang()})})}}}};
    const json answering = {{"interactive", {{"start", json::array({S::ignoreTerm()})}}}};
    _script->setRuns(json::array({hanging, answering}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    auto turn = AsyncTest::start(recorder.send(session, "P"));
    QTRY_COMPARE(recorder.events, QStringList{"progress:working"});
    QVERIFY(cancelled(session));
    QVERIFY(AsyncTest::waitFor(turn, 5000));
    QVERIFY(!session.isBusy());
    QTRY_VERIFY(!session.hasProcess());
    QCOMPARE(recorder.events, QStringList{"progress:working"});

    // stop() waits until the process has gone.
    QVERIFY(AsyncTest::settle(recorder.send(session, "again")).finished);
    QVERIFY(session.hasProcess());
    QVERIFY(AsyncTest::settle(session.stop(), 5000).succeeded());
    QVERIFY(!session.hasProcess());
}

void TestInteractiveSession::childLeftAtExitIsEnded()
{
    // A session destroyed just before the program ends: its child, which
    // ignores SIGTERM, must not outlive the program, nor stay unfreed.
    _script->setInteractive(json::array({json::array({S::event(S::assistantText("x")), S::hang()})}),
                            json::array({S::ignoreTerm()}));
    auto session = std::make_unique<InteractiveClaudeSession>(_project, false, _locator, _options);
    Recorder recorder;
    QCoro::Task<> turn = recorder.send(*session, "P");
    QTRY_COMPARE(recorder.events, QStringList{"progress:x"});
    QPointer<QProcess> process = session->findChild<QProcess *>();
    QVERIFY(process);
    const qint64 pid = process->processId();
    session.reset();

    // What the application object's end does; no event loop runs meanwhile.
    ClaudeProcess::endLingeringChildren();
    QVERIFY(process.isNull());
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    QVERIFY(AsyncTest::settle(std::move(turn)).finished);
}

void TestInteractiveSession::staleProcessStopsWhenIdle()
{
    _script->setInteractive(json::array({json::array({S::sleepMs(300), S::event(S::result("done"))})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "one")).finished);
    // Idle: stopped at once.
    QVERIFY(AsyncTest::settle(session.stopWhenIdle()).succeeded());
    QVERIFY(!session.hasProcess());

    // Busy: its turn ends as usual, then the process goes.
    auto turn = AsyncTest::start(recorder.send(session, "two"));
    QTRY_VERIFY(session.isBusy());
    QVERIFY(AsyncTest::settle(session.stopWhenIdle()).succeeded());
    QVERIFY(session.hasProcess());
    QVERIFY(AsyncTest::waitFor(turn));
    QCOMPARE(recorder.events, (QStringList{"output:done", "output:done"}));
    QTRY_VERIFY(!session.hasProcess());
    QCOMPARE(_script->callCount(), 2);
}

void TestInteractiveSession::stopDropsTheTurnWaitingToStart()
{
    // A stale process that ignores SIGTERM takes the kill grace to go; a prompt
    // sent meanwhile waits for it. When the bot stops in that time, no process
    // may start for the waiting prompt.
    const json lingering = {{"interactive", {{"start", json::array({S::ignoreTerm()})},
                                             {"turns", json::array({json::array({S::event(S::result("done"))})})}}}};
    _script->setRuns(json::array({lingering}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "one")).finished);
    auto staleStop = AsyncTest::start(session.stopWhenIdle());
    auto waiting = AsyncTest::start(recorder.send(session, "two"));
    QVERIFY(AsyncTest::settle(session.stop(), 5000).succeeded());
    QVERIFY(AsyncTest::waitFor(waiting, 5000));
    QVERIFY(AsyncTest::waitFor(staleStop, 5000));
    QVERIFY(!session.hasProcess());
    QCOMPARE(_script->callCount(), 1);
    QCOMPARE(recorder.events, QStringList{"output:done"});
}

void TestInteractiveSession::approvalRequestsAreAnsweredOnce()
{
    _script->setInteractive(json::array({json::array(
        {S::askBash("touch x", "Create x", {{"requestId", "req-1"}}), S::finish("made x")})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    QList<PermissionRequest> requests;
    session.onPermissionRequest = [&requests](const PermissionRequest &request) { requests << request; };
    Recorder recorder;
    auto turn = AsyncTest::start(recorder.send(session, "P"));
    QTRY_COMPARE(requests.size(), 1);
    const PermissionRequest request = requests.first();
    QCOMPARE(request.requestId, QStringLiteral("req-1"));
    QCOMPARE(request.toolName, QStringLiteral("Bash"));
    QCOMPARE(request.generation, session.generation());
    QCOMPARE(QString::fromStdString(request.input["command"].get<std::string>()), QStringLiteral("touch x"));
    QVERIFY(recorder.events.contains("progress:✋ Waiting for your approval: Bash"));
    QVERIFY(session.hasPendingRequests());

    // Another process's request, or an unknown one, is not answered.
    QVERIFY(!session.respond(request.generation + 1, request.requestId, PermissionChannel::allow(request.input)));
    QVERIFY(!session.respond(request.generation, QStringLiteral("req-2"), PermissionChannel::allow(request.input)));
    QVERIFY(session.respond(request.generation, request.requestId, PermissionChannel::allow(request.input)));
    QVERIFY(!session.respond(request.generation, request.requestId, PermissionChannel::deny(QStringLiteral("no"))));
    QVERIFY(AsyncTest::waitFor(turn));
    QCOMPARE(recorder.events.last(), QStringLiteral("output:made x"));
    const auto answers = _script->answers();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().outcome, QStringLiteral("allow"));
    QVERIFY(answers.first().valid);
    QVERIFY(!session.hasPendingRequests());
}

void TestInteractiveSession::grantsComeBackWithTheNextProcess_data()
{
    QTest::addColumn<json>("ask");
    QTest::addColumn<QStringList>("grantArgs");
    QTest::newRow("a command's rule")
        << S::askBash("touch x") << QStringList{"--allowedTools", "Bash(touch x *)"};
    QTest::newRow("file edits")
        << S::ask("Write", {{"file_path", "/tmp/w.txt"}, {"content", "hi"}},
                  {{"suggestions", json::array({S::setModeSuggestion()})}})
        << QStringList{"--permission-mode", "acceptEdits"};
}

void TestInteractiveSession::grantsComeBackWithTheNextProcess()
{
    QFETCH(json, ask);
    QFETCH(QStringList, grantArgs);
    _script->setInteractive(json::array({json::array({ask, S::finish("done")})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    session.onPermissionRequest = [&session](const PermissionRequest &request) {
        const std::optional<SessionGrant> grant = SessionGrant::offeredBy(request);
        QVERIFY(grant);
        session.respond(request.generation, request.requestId,
                        PermissionChannel::allow(request.input, grant->updatedPermissions()));
    };
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "one")).finished);
    QCOMPARE(_script->answers().first().outcome, QStringLiteral("allow"));
    // Nothing is written into the project: the grant is for the session only.
    QVERIFY(!QFileInfo::exists(_project + QStringLiteral("/.claude/settings.local.json")));
    QVERIFY(_script->argv(0).indexOf(grantArgs.first()) < 0);

    QVERIFY(AsyncTest::settle(session.stop()).succeeded());
    QVERIFY(AsyncTest::settle(recorder.send(session, "two")).finished);
    QCOMPARE(_script->callCount(), 2);
    const QStringList args = _script->argv(1);
    const qsizetype at = args.indexOf(grantArgs.first());
    QVERIFY(at > 0);
    QCOMPARE(args.mid(at, grantArgs.size()), grantArgs);
    // Granted now, so not asked again.
    QCOMPARE(_script->requests(1).size(), 0);
}

void TestInteractiveSession::requestWithoutListenerIsDenied()
{
    _script->setInteractive(json::array({json::array({S::askBash("rm -rf build"), S::finish("could not")})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "P")).finished);
    QCOMPARE(recorder.events.last(), QStringLiteral("output:could not"));
    QCOMPARE(_script->answers().size(), 1);
    QCOMPARE(_script->answers().first().outcome, QStringLiteral("deny"));
}

void TestInteractiveSession::pendingRequestHoldsOffTheIdleStop()
{
    // A background task asks after the turn's result, while the chat is idle.
    _script->setInteractive(json::array({json::array(
        {S::finish("started"), S::sleepMs(50), S::askBash("curl example.com", {}, {{"agentId", "a1"}})})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    session.idleTimeout = 150ms;
    QList<PermissionRequest> requests;
    QList<quint64> ended;
    session.onPermissionRequest = [&requests](const PermissionRequest &request) { requests << request; };
    session.onProcessEnded = [&ended](quint64 generation) { ended << generation; };
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "P")).finished);
    QTRY_COMPARE(requests.size(), 1);
    QCOMPARE(requests.first().agentId, QStringLiteral("a1"));
    QTest::qWait(400);
    QVERIFY(session.hasProcess());

    QVERIFY(session.respond(requests.first().generation, requests.first().requestId,
                            PermissionChannel::deny(QStringLiteral("not now"))));
    QTRY_VERIFY(!session.hasProcess());
    QCOMPARE(ended, QList<quint64>{requests.first().generation});
}

void TestInteractiveSession::interruptWithdrawsThePendingRequest()
{
    _script->setInteractive(json::array({json::array({S::askBash("make install"), S::finish("never")})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    QList<PermissionRequest> requests;
    QStringList withdrawn;
    session.onPermissionRequest = [&requests](const PermissionRequest &request) { requests << request; };
    session.onPermissionCancelled = [&withdrawn](quint64, const QString &requestId) { withdrawn << requestId; };
    Recorder recorder;
    auto turn = AsyncTest::start(recorder.send(session, "P"));
    QTRY_COMPARE(requests.size(), 1);
    QVERIFY(cancelled(session));
    QVERIFY(AsyncTest::waitFor(turn));
    QCOMPARE(withdrawn, QStringList{requests.first().requestId});
    QVERIFY(!session.hasPendingRequests());
    QVERIFY(session.hasProcess());
    QCOMPARE(recorder.events.last(), QStringLiteral("progress:✋ Waiting for your approval: Bash"));
}

void TestInteractiveSession::requestsThatCannotBeReadWhole_data()
{
    QTest::addColumn<QString>("inputText");
    QTest::addColumn<QString>("command"); // what the request reads as; empty: refused unread

    QTest::newRow("lone surrogate escape: read") << R"({"command":"echo \ud83d!"})"
                                                 << "echo " + QString(QChar(0xFFFD)) + "!";
    QTest::newRow("nested far too deep") << QString(80000, '[') + QString(80000, ']') << QString();
    QTest::newRow("invalid escape") << R"({"command":"ls \q"})" << QString();
}

void TestInteractiveSession::requestsThatCannotBeReadWhole()
{
    QFETCH(QString, inputText);
    QFETCH(QString, command);

    _script->setInteractive(json::array({json::array(
        {S::ask("Bash", json::object(), {{"inputText", inputText.toStdString()}, {"requestId", "req-u"}}),
         S::finish("after")})}));
    InteractiveClaudeSession session(_project, false, _locator, _options);
    QStringList asked;
    QStringList refusedUnread;
    session.onPermissionRequest = [&](const PermissionRequest &request) {
        asked << QString::fromStdString(request.input.value("command", std::string()));
        session.respond(request.generation, request.requestId, PermissionChannel::deny(QStringLiteral("no")));
    };
    session.onUnreadablePermissionRequest = [&](quint64 generation, const QString &tool) {
        QCOMPARE(generation, session.generation());
        refusedUnread << tool;
    };
    Recorder recorder;
    QVERIFY(AsyncTest::settle(recorder.send(session, "P"), 5000).finished);
    QCOMPARE(recorder.events.last(), QStringLiteral("output:after"));
    QCOMPARE(asked, command.isEmpty() ? QStringList{} : QStringList{command});
    QCOMPARE(refusedUnread, command.isEmpty() ? QStringList{"Bash"} : QStringList{});
    const auto answers = _script->answers();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.first().requestId, QStringLiteral("req-u"));
    QCOMPARE(answers.first().outcome, QStringLiteral("deny"));
    QVERIFY(!session.hasPendingRequests());
}

QTEST_GUILESS_MAIN(TestInteractiveSession)
#include "tst_interactivesession.moc"
