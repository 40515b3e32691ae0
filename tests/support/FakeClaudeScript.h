#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

// Writes the script that drives the fake claude (tests/support/fake_claude.cpp,
// whose head documents the format) and reads back what it recorded. While the
// object lives, FAKE_CLAUDE_SCRIPT names its script, so every fake claude the
// test starts follows it.
class FakeClaudeScript
{
public:
    using json = nlohmann::json;

    FakeClaudeScript();
    ~FakeClaudeScript();
    FakeClaudeScript(const FakeClaudeScript &) = delete;
    FakeClaudeScript &operator=(const FakeClaudeScript &) = delete;

    // Replaces the whole script ("log" is added).
    void setScript(json script);
    void setOneShot(json steps);
    void setJson(json steps);
    void setInteractive(json turns, json start = json::array(), json eof = json::array());
    // One run per invocation, in order; the last one repeats.
    void setRuns(json runs);

    QString scriptPath() const;
    QString logPath() const;
    QString tempPath(const QString &name) const { return _dir.filePath(name); }

    // What the fake recorded: one entry per start, and the lines it read.
    QList<json> calls() const;
    int callCount() const { return int(calls().size()); }
    QStringList argv(int call = 0) const;
    QString cwd(int call = 0) const;
    QString env(const char *name, int call = 0) const;
    QStringList stdinLines(int call = -1) const;
    // What each logPendingInput step saw, in order.
    QList<qint64> pendingInputs() const;
    // Wall-clock times (microseconds since the epoch) of each start, and of
    // each mark step with label, in order.
    QList<qint64> startTimesUs() const;
    QList<qint64> markTimesUs(const QString &label) const;
    // Wall-clock times of each log entry of one kind ("answer", "stdin", …), in order.
    QList<qint64> entryTimesUs(const char *kind) const;

    // The approval channel, as the fake recorded it (call -1: every call).
    struct Request
    {
        QString requestId, tool, toolUseId, agentId;
    };
    struct Answer
    {
        QString requestId, tool;
        QString outcome; // allow, rejectedInput, deny, interrupt, invalid, error
        bool valid = false;
        json response; // the answer line's "response" member, as written
        // What a success answer decided ({"behavior": …}), or null.
        json decision() const;
    };
    QList<Request> requests(int call = -1) const;
    QList<Answer> answers(int call = -1) const;
    // The values of the other entries of one kind: "ignoredAnswer",
    // "unanswered", "notAsked", "absorbed", "interrupt", "control".
    QList<json> logged(const char *kind, int call = -1) const;

    // Steps.
    static json line(const QString &text);
    static json event(const json &object);
    static json raw(const QByteArray &utf8);
    static json hex(const QByteArray &bytes);
    static json repeat(const QString &text, qint64 count, const QString &before = {}, const QString &after = {});
    static json sample(const QString &relative);
    static json toStderr(const QString &text);
    static json sleepMs(int ms);
    static json writeFile(const QString &path, const QString &content);
    static json appendLines(const QString &path, int count, int intervalMs);
    static json closeStdin();
    static json echoPrompt();
    static json logPendingInput();
    static json mark(const QString &label);
    static json exitWith(int status);
    static json hang();
    static json ignoreTerm();
    static json streamText(const QString &text, int ms);
    // The model writing one text message, chunk characters per text_delta with
    // --include-partial-messages, each deltaMs after the one before.
    static json writeText(const QString &text, int chunk = 16, int deltaMs = 0);
    // A rate_limit_event, and claude refusing a request at the usage limit
    // (see LIMIT in fake_claude.cpp): e.g. {"resetsInSeconds": 2}, or
    // {"utilization": 0.92, "resetsInSeconds": 3600} for a warning.
    static json rateLimit(const json &limit = json::object());
    static json usageLimit(const json &limit = json::object());
    // A result line of claude 2.1.x carrying the permission denials of the turn
    // so far. options: "permissionDenials" to list others, "origin" for the
    // result that follows a background task.
    static json finish(const QString &text, const json &options = json::object());

    // A tool call that needs permission. options are the step's other members
    // (requestId, toolUseId, suggestions, runMs, onAllow, …; see fake_claude.cpp).
    static json ask(const QString &tool, const json &input, const json &options = json::object());
    // A Bash call, offered with claude's rule suggestion for commands like it.
    static json askBash(const QString &command, const QString &description = {}, json options = json::object());
    static json askQuestions(const json &questions, const json &options = json::object());
    static json question(const QString &text, const QString &header, const QStringList &labels,
                         bool multiSelect = false);
    // permission_suggestions entries as claude offers them.
    static json addRulesSuggestion(const QString &tool, const QString &ruleContent,
                                   const QString &destination = QStringLiteral("localSettings"));
    static json setModeSuggestion(const QString &mode = QStringLiteral("acceptEdits"),
                                  const QString &destination = QStringLiteral("session"));

    // Stream-json events shaped like the captures in tests/data/samples/claude-stream.
    static json systemInit();
    static json assistant(const json &contentBlocks);
    static json assistantText(const QString &text);
    static json assistantThinking(const QString &thinking);
    static json assistantToolUse(const QString &name, const json &input,
                                 const QString &toolUseId = toolUseIdOfSamples());
    static json textBlock(const QString &text);
    static json thinkingBlock(const QString &thinking);
    static json toolUseBlock(const QString &name, const json &input, const QString &toolUseId = toolUseIdOfSamples());
    static json result(const QString &text);
    static json resultWithoutText();
    // What a one-shot run that could not ask ends with.
    static json resultWithDenials(const QString &text, const json &permissionDenials);
    static json denial(const QString &tool, const json &input, const QString &toolUseId = toolUseIdOfSamples());
    static json permissionDenied(const QString &tool, const QString &message,
                                 const QString &toolUseId = toolUseIdOfSamples());
    static QString toolUseIdOfSamples();

    static QString samplePath(const QString &relative);

private:
    void _save();
    QList<json> _logEntries() const;

    QTemporaryDir _dir;
    json _script = json::object();
    QByteArray _oldScript;
    bool _hadScript;
};
