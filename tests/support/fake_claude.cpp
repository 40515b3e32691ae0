// fake_claude: a stand-in for the claude command-line tool, used by the tests.
//
// It speaks what the real tool speaks (stream-json lines shaped like
// tests/data/samples/claude-stream) and does what a test's script tells it.
// Tests write scripts with tests/support/FakeClaudeScript.h.
//
// MODES, chosen from the arguments as claude would read them:
//   interactive  "--input-format stream-json": reads user-turn lines on standard
//                input and answers each one.
//   json         "--output-format json" (e.g. the context measurement): prints
//                one JSON object.
//   oneShot      anything else (print mode with a positional prompt).
//   "--version" / "-v" print a version line and exit 0.
// Options that take a value: --fallback-model, --model, --output-format,
// --input-format, -r/--resume, --session-id. "--" ends the options; the first
// positional argument is the prompt.
//
// SCRIPT: a JSON file named by the environment variable FAKE_CLAUDE_SCRIPT (the
// child inherits the test's environment). Without one, every mode answers with
// a result "ok" and exits 0.
//   {
//     "log": "/abs/calls.jsonl",   // where to record calls (or env FAKE_CLAUDE_LOG)
//     "oneShot": STEPS,            // default: a result event "ok"
//     "json": STEPS,               // default: the --output-format json sample object
//     "interactive": {
//       "start": STEPS,            // before reading any input (default: nothing)
//       "turns": [STEPS, ...],     // the answer to the Nth user line; the last one
//                                  // repeats (default: a result event "ok")
//       "eof": STEPS               // once standard input has ended (default: nothing)
//     },
//     "runs": [RUN, ...]           // optional: the Nth invocation (0-based) uses
//                                  // runs[N] instead, the last one repeating; a RUN
//                                  // has the members oneShot/json/interactive. The
//                                  // count is kept in SCRIPT + ".count".
//   }
// After the last step the fake exits 0 (oneShot, json, interactive "eof") or goes
// on reading input (an interactive turn).
//
// STEPS is an array of STEP objects, each with one of these members:
//   {"line": "text"}            stdout: text and "\n"
//   {"event": {...}}            stdout: the object as compact JSON and "\n"
//   {"raw": "text"}             stdout: text exactly (no line break added)
//   {"hex": "e282ac0a"}         stdout: these bytes (e.g. half a character)
//   {"repeat": {"text": "x", "count": 3000000, "before": "...", "after": "..."}}
//                               stdout: before + count times text + after + "\n"
//   {"sample": "/abs/file"}     stdout: the file's bytes
//   {"stderr": "text"}          stderr: text exactly
//   {"sleepMs": 50}             pause (use between writes that must arrive apart)
//   {"writeFile": {"path": "/abs/file", "content": "text"}}  create or replace a file
//   {"appendLines": {"path": "/abs/file", "count": 300, "intervalMs": 2}}
//                               append count session lines {"n":I,"type":"user"}
//                               to a file, each by opening it for appending,
//                               writing the whole line and closing it, as claude
//                               adds to its session files
//   {"closeStdin": true}        close standard input (the next turn's write fails)
//   {"logPendingInput": true}   log how many bytes of input wait unread (shows
//                               whether the next turn was written too early)
//   {"echoPrompt": true}        stdout: a result event whose "result" is the
//                               prompt (oneShot) or the turn's text (interactive)
//   {"exit": 3}                 exit at once with this status
//   {"hang": true}              wait until killed
//   {"ignoreTerm": true}        from now on, SIGTERM does nothing (only SIGKILL ends it)
//   {"mark": "label"}           log {"mark": "label"} with the time (see LOG)
// Every write goes straight to the file descriptor, so each step reaches the
// reader as its own chunk when followed by a pause.
//
// LOG: one JSON line per event, appended; every entry also carries "atUs", the
// wall-clock time of the entry in microseconds since the epoch (for the start
// entry: when main began), which benchmarks compare with their own clock:
//   {"call": N, "pid": P, "argv": [...], "cwd": "...",
//    "env": {"PATH": ..., "FORCE_COLOR": ..., "HOME": ...}}   at start
//   {"call": N, "pid": P, "stdin": "the line as read"}          per interactive line
//   {"call": N, "pid": P, "pendingInput": BYTES}                per logPendingInput
//   {"call": N, "pid": P, "mark": "label"}                      per mark

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <fstream>
#include <iostream>
#include <utility>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

const char *const jsonSample = R"({
  "type": "result",
  "subtype": "success",
  "is_error": false,
  "duration_ms": 8722,
  "duration_api_ms": 21034,
  "num_turns": 2,
  "result": "Here are the files in the current directory.",
  "session_id": "40e7b02d-c0f9-4876-9010-f514d4eb0603",
  "total_cost_usd": 0.24722425,
  "usage": {
    "input_tokens": 18,
    "cache_creation_input_tokens": 25067,
    "cache_read_input_tokens": 17254,
    "output_tokens": 424,
    "server_tool_use": {
      "web_search_requests": 0,
      "web_fetch_requests": 0
    },
    "service_tier": "standard",
    "cache_creation": {
      "ephemeral_1h_input_tokens": 0,
      "ephemeral_5m_input_tokens": 25067
    }
  },
  "permission_denials": [],
  "uuid": "ca659dd8-fe04-4dc4-969f-a3d55f43c1d3"
}
)";

struct Call
{
    int number = 0;
    std::string logPath;
};

void writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::_Exit(120); // the reader has gone
        }
        done += static_cast<size_t>(n);
    }
}

long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void appendLog(const Call &call, json entry)
{
    if (call.logPath.empty())
        return;
    entry["call"] = call.number;
    entry["pid"] = static_cast<long>(::getpid());
    if (!entry.contains("atUs"))
        entry["atUs"] = nowUs();
    const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const int fd = ::open(call.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    writeAll(fd, line);
    ::close(fd);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Standard input read by hand, so what is still unread is known exactly.
std::string inputBuffer;
bool inputEnded = false;

bool readInputLine(std::string &line)
{
    for (;;) {
        const size_t end = inputBuffer.find('\n');
        if (end != std::string::npos) {
            line = inputBuffer.substr(0, end);
            inputBuffer.erase(0, end + 1);
            return true;
        }
        if (inputEnded)
            break;
        char chunk[65536];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            inputEnded = true;
            continue;
        }
        inputBuffer.append(chunk, static_cast<size_t>(n));
    }
    if (inputBuffer.empty())
        return false;
    line = std::exchange(inputBuffer, std::string());
    return true;
}

long pendingInputBytes()
{
    int waiting = 0;
    if (::ioctl(0, FIONREAD, &waiting) != 0)
        waiting = 0;
    return static_cast<long>(inputBuffer.size()) + waiting;
}

Call currentCall;

json resultEvent(const std::string &text)
{
    return json{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", text},
                {"session_id", "00000000-0000-4000-8000-000000000000"}};
}

void runSteps(const json &steps, const std::string &prompt)
{
    if (!steps.is_array())
        return;
    for (const json &step : steps) {
        if (step.contains("line")) {
            writeAll(1, step["line"].get<std::string>() + "\n");
        } else if (step.contains("event")) {
            writeAll(1, step["event"].dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
        } else if (step.contains("raw")) {
            writeAll(1, step["raw"].get<std::string>());
        } else if (step.contains("hex")) {
            writeAll(1, fromHex(step["hex"].get<std::string>()));
        } else if (step.contains("repeat")) {
            const json &r = step["repeat"];
            std::string out = r.value("before", std::string());
            const std::string text = r.value("text", std::string("x"));
            const long count = r.value("count", 0L);
            out.reserve(out.size() + text.size() * static_cast<size_t>(count) + 64);
            for (long i = 0; i < count; ++i)
                out += text;
            out += r.value("after", std::string());
            writeAll(1, out + "\n");
        } else if (step.contains("sample")) {
            writeAll(1, readFile(step["sample"].get<std::string>()));
        } else if (step.contains("stderr")) {
            writeAll(2, step["stderr"].get<std::string>());
        } else if (step.contains("sleepMs")) {
            ::usleep(static_cast<useconds_t>(step["sleepMs"].get<long>() * 1000));
        } else if (step.contains("writeFile")) {
            std::ofstream out(step["writeFile"]["path"].get<std::string>(), std::ios::binary | std::ios::trunc);
            out << step["writeFile"].value("content", std::string());
        } else if (step.contains("appendLines")) {
            const json &a = step["appendLines"];
            const std::string path = a.value("path", std::string());
            const long count = a.value("count", 0L);
            const long intervalMs = a.value("intervalMs", 0L);
            for (long i = 0; i < count; ++i) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                if (fd < 0)
                    std::_Exit(121);
                writeAll(fd, json{{"type", "user"}, {"n", i}}.dump() + "\n");
                ::close(fd);
                if (intervalMs > 0)
                    ::usleep(static_cast<useconds_t>(intervalMs * 1000));
            }
        } else if (step.contains("closeStdin")) {
            ::close(0);
        } else if (step.contains("mark")) {
            appendLog(currentCall, json{{"mark", step["mark"]}});
        } else if (step.contains("logPendingInput")) {
            appendLog(currentCall, json{{"pendingInput", pendingInputBytes()}});
        } else if (step.contains("echoPrompt")) {
            writeAll(1, resultEvent(prompt).dump() + "\n");
        } else if (step.contains("exit")) {
            std::_Exit(step["exit"].get<int>());
        } else if (step.contains("ignoreTerm")) {
            std::signal(SIGTERM, SIG_IGN);
        } else if (step.contains("hang")) {
            for (;;)
                ::pause();
        }
    }
}

std::optional<json> loadScript(const char *path)
{
    if (!path || !*path)
        return std::nullopt;
    const json script = json::parse(readFile(path), nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
        std::cerr << "fake_claude: cannot read the script " << path << "\n";
        std::_Exit(97);
    }
    return script;
}

// How many times the fake has been started with this script before.
int nextCallNumber(const std::string &scriptPath)
{
    const std::string counter = scriptPath + ".count";
    int number = std::atoi(readFile(counter).c_str());
    std::ofstream(counter, std::ios::trunc) << (number + 1);
    return number;
}

const json &pick(const json &array, size_t index)
{
    return array[std::min(index, array.size() - 1)];
}

std::string promptOfTurn(const std::string &line)
{
    const json turn = json::parse(line, nullptr, false);
    try {
        return turn.at("message").at("content").at(0).at("text").get<std::string>();
    } catch (const std::exception &) {
        return line;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The start entry is stamped with the moment the process began to run its
    // own code, before it reads its script.
    const long long startedUs = nowUs();
    std::vector<std::string> args(argv + 1, argv + argc);
    static const std::set<std::string> withValue = {"--fallback-model", "--model", "--output-format",
                                                    "--input-format", "-r", "--resume", "--session-id"};
    std::string inputFormat, outputFormat;
    std::optional<std::string> prompt;
    bool version = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--") {
            if (i + 1 < args.size() && !prompt)
                prompt = args[i + 1];
            break;
        }
        if (withValue.count(arg) && i + 1 < args.size()) {
            if (arg == "--input-format")
                inputFormat = args[i + 1];
            if (arg == "--output-format")
                outputFormat = args[i + 1];
            ++i;
        } else if (arg == "--version" || arg == "-v") {
            version = true;
        } else if (arg.rfind("-", 0) != 0 && !prompt) {
            prompt = arg;
        }
    }
    if (version) {
        writeAll(1, "2.1.3 (Claude Code)\n");
        return 0;
    }

    const char *scriptPath = std::getenv("FAKE_CLAUDE_SCRIPT");
    const std::optional<json> loaded = loadScript(scriptPath);
    json run = loaded.value_or(json::object());
    Call call;
    if (loaded) {
        call.number = nextCallNumber(scriptPath);
        call.logPath = loaded->value("log", std::string());
        if (loaded->contains("runs") && (*loaded)["runs"].is_array() && !(*loaded)["runs"].empty())
            run = pick((*loaded)["runs"], static_cast<size_t>(call.number));
    }
    if (call.logPath.empty() && std::getenv("FAKE_CLAUDE_LOG"))
        call.logPath = std::getenv("FAKE_CLAUDE_LOG");

    char cwd[4096] = {0};
    const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
    json env = json::object();
    for (const char *name : {"PATH", "FORCE_COLOR", "HOME"}) {
        if (const char *value = std::getenv(name))
            env[name] = value;
    }
    currentCall = call;
    appendLog(call, json{{"argv", args}, {"cwd", haveCwd ? cwd : ""}, {"env", env}, {"atUs", startedUs}});

    if (inputFormat == "stream-json") {
        const json interactive = run.value("interactive", json::object());
        runSteps(interactive.value("start", json::array()), std::string());
        const json turns = interactive.value("turns", json::array());
        std::string line;
        size_t turn = 0;
        while (readInputLine(line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            appendLog(call, json{{"stdin", line}});
            if (line.empty())
                continue;
            if (turns.is_array() && !turns.empty())
                runSteps(pick(turns, turn), promptOfTurn(line));
            else
                writeAll(1, resultEvent("ok").dump() + "\n");
            ++turn;
        }
        runSteps(interactive.value("eof", json::array()), std::string());
        return 0;
    }
    if (outputFormat == "json") {
        if (run.contains("json"))
            runSteps(run["json"], prompt.value_or(std::string()));
        else
            writeAll(1, jsonSample);
        return 0;
    }
    if (run.contains("oneShot"))
        runSteps(run["oneShot"], prompt.value_or(std::string()));
    else
        writeAll(1, resultEvent("ok").dump() + "\n");
    return 0;
}
