#include "FakeClaudeScript.h"

#include <QFile>

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

const char *const sessionId = "40e7b02d-c0f9-4876-9010-f514d4eb0603";

} // namespace

FakeClaudeScript::FakeClaudeScript()
    : _oldScript(qgetenv("FAKE_CLAUDE_SCRIPT")), _hadScript(qEnvironmentVariableIsSet("FAKE_CLAUDE_SCRIPT"))
{
    _save();
    qputenv("FAKE_CLAUDE_SCRIPT", scriptPath().toUtf8());
}

FakeClaudeScript::~FakeClaudeScript()
{
    if (_hadScript)
        qputenv("FAKE_CLAUDE_SCRIPT", _oldScript);
    else
        qunsetenv("FAKE_CLAUDE_SCRIPT");
}

void FakeClaudeScript::setScript(json script)
{
    _script = std::move(script);
    _save();
}

void FakeClaudeScript::setOneShot(json steps)
{
    _script["oneShot"] = std::move(steps);
    _save();
}

void FakeClaudeScript::setJson(json steps)
{
    _script["json"] = std::move(steps);
    _save();
}

void FakeClaudeScript::setInteractive(json turns, json start, json eof)
{
    _script["interactive"] = json{{"start", std::move(start)}, {"turns", std::move(turns)}, {"eof", std::move(eof)}};
    _save();
}

void FakeClaudeScript::setRuns(json runs)
{
    _script["runs"] = std::move(runs);
    _save();
}

QString FakeClaudeScript::scriptPath() const
{
    return _dir.filePath(QStringLiteral("script.json"));
}

QString FakeClaudeScript::logPath() const
{
    return _dir.filePath(QStringLiteral("calls.jsonl"));
}

void FakeClaudeScript::_save()
{
    _script["log"] = utf8(logPath());
    QFile file(scriptPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::fromStdString(_script.dump(2)));
}

QList<nlohmann::json> FakeClaudeScript::_logEntries() const
{
    QList<json> entries;
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        json entry = json::parse(line.toStdString(), nullptr, false);
        if (entry.is_object())
            entries << entry;
    }
    return entries;
}

QList<nlohmann::json> FakeClaudeScript::calls() const
{
    QList<json> starts;
    for (const json &entry : _logEntries()) {
        if (entry.contains("argv"))
            starts << entry;
    }
    return starts;
}

QStringList FakeClaudeScript::argv(int call) const
{
    QStringList args;
    const QList<json> all = calls();
    if (call < 0 || call >= all.size())
        return args;
    for (const json &arg : all[call]["argv"])
        args << QString::fromStdString(arg.get<std::string>());
    return args;
}

QString FakeClaudeScript::cwd(int call) const
{
    const QList<json> all = calls();
    if (call < 0 || call >= all.size())
        return QString();
    return QString::fromStdString(all[call].value("cwd", std::string()));
}

QString FakeClaudeScript::env(const char *name, int call) const
{
    const QList<json> all = calls();
    if (call < 0 || call >= all.size() || !all[call]["env"].contains(name))
        return QString();
    return QString::fromStdString(all[call]["env"][name].get<std::string>());
}

QStringList FakeClaudeScript::stdinLines(int call) const
{
    QStringList lines;
    for (const json &entry : _logEntries()) {
        if (entry.contains("stdin") && (call < 0 || entry.value("call", -1) == call))
            lines << QString::fromStdString(entry["stdin"].get<std::string>());
    }
    return lines;
}

QList<qint64> FakeClaudeScript::pendingInputs() const
{
    QList<qint64> sizes;
    for (const json &entry : _logEntries()) {
        if (entry.contains("pendingInput"))
            sizes << entry["pendingInput"].get<qint64>();
    }
    return sizes;
}

QList<qint64> FakeClaudeScript::startTimesUs() const
{
    QList<qint64> times;
    for (const json &entry : calls())
        times << entry.value("atUs", qint64(0));
    return times;
}

QList<qint64> FakeClaudeScript::markTimesUs(const QString &label) const
{
    QList<qint64> times;
    for (const json &entry : _logEntries()) {
        if (entry.contains("mark") && entry["mark"] == utf8(label))
            times << entry.value("atUs", qint64(0));
    }
    return times;
}

QList<qint64> FakeClaudeScript::entryTimesUs(const char *kind) const
{
    QList<qint64> times;
    for (const json &entry : _logEntries()) {
        if (entry.contains(kind))
            times << entry.value("atUs", qint64(0));
    }
    return times;
}

FakeClaudeScript::json FakeClaudeScript::Answer::decision() const
{
    if (response.is_object() && response.value("subtype", std::string()) == "success" && response.contains("response"))
        return response["response"];
    return json();
}

QList<FakeClaudeScript::Request> FakeClaudeScript::requests(int call) const
{
    QList<Request> found;
    for (const json &value : logged("request", call)) {
        found << Request{QString::fromStdString(value.value("requestId", std::string())),
                         QString::fromStdString(value.value("tool", std::string())),
                         QString::fromStdString(value.value("toolUseId", std::string())),
                         QString::fromStdString(value.value("agentId", std::string()))};
    }
    return found;
}

QList<FakeClaudeScript::Answer> FakeClaudeScript::answers(int call) const
{
    QList<Answer> found;
    for (const json &value : logged("answer", call)) {
        found << Answer{QString::fromStdString(value.value("requestId", std::string())),
                        QString::fromStdString(value.value("tool", std::string())),
                        QString::fromStdString(value.value("outcome", std::string())), value.value("valid", false),
                        value.value("response", json())};
    }
    return found;
}

QList<nlohmann::json> FakeClaudeScript::logged(const char *kind, int call) const
{
    QList<json> values;
    for (const json &entry : _logEntries()) {
        if (entry.contains(kind) && (call < 0 || entry.value("call", -1) == call))
            values << entry[kind];
    }
    return values;
}

nlohmann::json FakeClaudeScript::mark(const QString &label)
{
    return json{{"mark", utf8(label)}};
}

nlohmann::json FakeClaudeScript::logPendingInput()
{
    return json{{"logPendingInput", true}};
}

nlohmann::json FakeClaudeScript::line(const QString &text)
{
    return json{{"line", utf8(text)}};
}

nlohmann::json FakeClaudeScript::event(const json &object)
{
    return json{{"event", object}};
}

nlohmann::json FakeClaudeScript::raw(const QByteArray &utf8Text)
{
    return json{{"raw", utf8Text.toStdString()}};
}

nlohmann::json FakeClaudeScript::hex(const QByteArray &bytes)
{
    return json{{"hex", bytes.toHex().toStdString()}};
}

nlohmann::json FakeClaudeScript::repeat(const QString &text, qint64 count, const QString &before, const QString &after)
{
    return json{{"repeat", {{"text", utf8(text)}, {"count", count}, {"before", utf8(before)}, {"after", utf8(after)}}}};
}

nlohmann::json FakeClaudeScript::sample(const QString &relative)
{
    return json{{"sample", utf8(samplePath(relative))}};
}

nlohmann::json FakeClaudeScript::toStderr(const QString &text)
{
    return json{{"stderr", utf8(text)}};
}

nlohmann::json FakeClaudeScript::sleepMs(int ms)
{
    return json{{"sleepMs", ms}};
}

nlohmann::json FakeClaudeScript::appendLines(const QString &path, int count, int intervalMs)
{
    return json{{"appendLines", {{"path", utf8(path)}, {"count", count}, {"intervalMs", intervalMs}}}};
}

nlohmann::json FakeClaudeScript::writeFile(const QString &path, const QString &content)
{
    return json{{"writeFile", {{"path", utf8(path)}, {"content", utf8(content)}}}};
}

nlohmann::json FakeClaudeScript::closeStdin()
{
    return json{{"closeStdin", true}};
}

nlohmann::json FakeClaudeScript::echoPrompt()
{
    return json{{"echoPrompt", true}};
}

nlohmann::json FakeClaudeScript::exitWith(int status)
{
    return json{{"exit", status}};
}

nlohmann::json FakeClaudeScript::ignoreTerm()
{
    return json{{"ignoreTerm", true}};
}

nlohmann::json FakeClaudeScript::hang()
{
    return json{{"hang", true}};
}

nlohmann::json FakeClaudeScript::writeText(const QString &text, int chunk, int deltaMs)
{
    return json{{"writeText", {{"text", utf8(text)}, {"chunk", chunk}, {"deltaMs", deltaMs}}}};
}

nlohmann::json FakeClaudeScript::streamText(const QString &text, int ms)
{
    return json{{"streamText", {{"text", utf8(text)}, {"ms", ms}}}};
}

nlohmann::json FakeClaudeScript::rateLimit(const json &limit)
{
    return json{{"rateLimit", limit}};
}

nlohmann::json FakeClaudeScript::usageLimit(const json &limit)
{
    return json{{"usageLimit", limit}};
}

nlohmann::json FakeClaudeScript::finish(const QString &text, const json &options)
{
    json step = options;
    step["result"] = utf8(text);
    return step;
}

nlohmann::json FakeClaudeScript::ask(const QString &tool, const json &input, const json &options)
{
    json call = options;
    call["tool"] = utf8(tool);
    call["input"] = input;
    return json{{"ask", call}};
}

nlohmann::json FakeClaudeScript::askBash(const QString &command, const QString &description, json options)
{
    json input = {{"command", utf8(command)}};
    if (!description.isEmpty())
        input["description"] = utf8(description);
    if (!options.contains("suggestions"))
        options["suggestions"] =
            json::array({addRulesSuggestion(QStringLiteral("Bash"), command + QStringLiteral(" *"))});
    return ask(QStringLiteral("Bash"), input, options);
}

nlohmann::json FakeClaudeScript::askQuestions(const json &questions, const json &options)
{
    return ask(QStringLiteral("AskUserQuestion"), json{{"questions", questions}}, options);
}

nlohmann::json FakeClaudeScript::question(const QString &text, const QString &header, const QStringList &labels,
                                          bool multiSelect)
{
    json options = json::array();
    for (const QString &label : labels)
        options.push_back(json{{"label", utf8(label)}, {"description", utf8(label)}});
    return json{{"question", utf8(text)}, {"header", utf8(header)}, {"options", options}, {"multiSelect", multiSelect}};
}

nlohmann::json FakeClaudeScript::addRulesSuggestion(const QString &tool, const QString &ruleContent,
                                                    const QString &destination)
{
    return json{{"type", "addRules"},
                {"rules", json::array({json{{"toolName", utf8(tool)}, {"ruleContent", utf8(ruleContent)}}})},
                {"behavior", "allow"},
                {"destination", utf8(destination)}};
}

nlohmann::json FakeClaudeScript::setModeSuggestion(const QString &mode, const QString &destination)
{
    return json{{"type", "setMode"}, {"mode", utf8(mode)}, {"destination", utf8(destination)}};
}

nlohmann::json FakeClaudeScript::systemInit()
{
    return json{{"type", "system"},
                {"subtype", "init"},
                {"cwd", "/work/project"},
                {"session_id", sessionId},
                {"tools", json::array({"Bash", "Edit", "Glob", "Grep", "Read", "Write"})},
                {"model", "claude-opus-4-5-20251101"},
                {"permissionMode", "default"},
                {"claude_code_version", "2.1.3"},
                {"uuid", "53e9d0b7-d864-43b8-a2cb-83c601deb075"}};
}

nlohmann::json FakeClaudeScript::assistant(const json &contentBlocks)
{
    json message = {{"model", "claude-opus-4-5-20251101"},
                    {"id", "msg_01CDeqobd7FiVR5Uu8enUMvG"},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"content", contentBlocks},
                    {"stop_reason", nullptr},
                    {"stop_sequence", nullptr},
                    {"usage", {{"input_tokens", 10}, {"output_tokens", 4}}}};
    return json{{"type", "assistant"},
                {"message", message},
                {"parent_tool_use_id", nullptr},
                {"session_id", sessionId},
                {"uuid", "2f21a2b4-8398-44a5-9a44-b01dd2ba10d3"}};
}

nlohmann::json FakeClaudeScript::textBlock(const QString &text)
{
    return json{{"type", "text"}, {"text", utf8(text)}};
}

nlohmann::json FakeClaudeScript::thinkingBlock(const QString &thinking)
{
    return json{{"type", "thinking"}, {"thinking", utf8(thinking)}, {"signature", "EqMCCkYIBxgCKkB"}};
}

nlohmann::json FakeClaudeScript::toolUseBlock(const QString &name, const json &input, const QString &toolUseId)
{
    return json{{"type", "tool_use"}, {"id", utf8(toolUseId)}, {"name", utf8(name)}, {"input", input}};
}

QString FakeClaudeScript::toolUseIdOfSamples()
{
    return QStringLiteral("toolu_01BeipFBP3sUY3EAwVg3qQnE");
}

nlohmann::json FakeClaudeScript::assistantText(const QString &text)
{
    return assistant(json::array({textBlock(text)}));
}

nlohmann::json FakeClaudeScript::assistantThinking(const QString &thinking)
{
    return assistant(json::array({thinkingBlock(thinking)}));
}

nlohmann::json FakeClaudeScript::assistantToolUse(const QString &name, const json &input, const QString &toolUseId)
{
    return assistant(json::array({toolUseBlock(name, input, toolUseId)}));
}

nlohmann::json FakeClaudeScript::result(const QString &text)
{
    json event = resultWithoutText();
    event["result"] = utf8(text);
    return event;
}

nlohmann::json FakeClaudeScript::resultWithoutText()
{
    return json{{"type", "result"},
                {"subtype", "success"},
                {"is_error", false},
                {"duration_ms", 8722},
                {"num_turns", 2},
                {"session_id", sessionId},
                {"total_cost_usd", 0.24722425},
                {"usage", {{"input_tokens", 18}, {"cache_creation_input_tokens", 25067},
                           {"cache_read_input_tokens", 17254}, {"output_tokens", 424}}}};
}

nlohmann::json FakeClaudeScript::resultWithDenials(const QString &text, const json &permissionDenials)
{
    json event = result(text);
    event["permission_denials"] = permissionDenials;
    return event;
}

nlohmann::json FakeClaudeScript::denial(const QString &tool, const json &input, const QString &toolUseId)
{
    return json{{"tool_name", utf8(tool)}, {"tool_use_id", utf8(toolUseId)}, {"tool_input", input}};
}

nlohmann::json FakeClaudeScript::permissionDenied(const QString &tool, const QString &message, const QString &toolUseId)
{
    return json{{"type", "system"},         {"subtype", "permission_denied"},
                {"tool_name", utf8(tool)},  {"tool_use_id", utf8(toolUseId)},
                {"message", utf8(message)}, {"session_id", sessionId}};
}

QString FakeClaudeScript::samplePath(const QString &relative)
{
    return QStringLiteral(PV_SAMPLES_DIR) + QLatin1Char('/') + relative;
}
