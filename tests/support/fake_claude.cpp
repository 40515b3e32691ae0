// fake_claude: a stand-in for the claude command-line tool, used by the tests.
//
// It speaks what the real tool speaks (stream-json lines shaped like
// tests/data/samples/claude-stream and tests/data/samples/permissions) and does
// what a test's script tells it. Tests write scripts with
// tests/support/FakeClaudeScript.h.
//
// MODES, chosen from the arguments as claude would read them:
//   interactive  "--input-format stream-json": reads user-turn lines on standard
//                input and answers each one; approval requests and interrupts
//                travel on the same lines (THE CHANNEL below).
//   json         "--output-format json" (e.g. the context measurement): prints
//                one JSON object.
//   oneShot      anything else (print mode with a positional prompt).
//   "--version" / "-v" print a version line and exit 0.
// Options that take a value: --fallback-model, --model, --output-format,
// --input-format, -r/--resume, --session-id, --permission-prompt-tool,
// --permission-mode. --include-partial-messages adds the stream_event lines of
// writeText steps; with an output format other than stream-json it fails as
// claude does. --allowedTools/--allowed-tools and
// --disallowedTools/--disallowed-tools take every following argument up to the
// next option, as claude does: a prompt written after them without "--" is taken
// as a rule, and when that leaves a oneShot run without a prompt and a value
// reads like a sentence (words apart, one in lower case), the fake fails the way
// claude does (two lines on stderr, status 1). "--" ends the options; the first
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
//   {"logPendingInput": true}   log how many bytes of input wait unread or
//                               unanswered (shows whether the next turn was
//                               written too early)
//   {"echoPrompt": true}        stdout: a result event whose "result" is the
//                               prompt (oneShot) or the turn's text (interactive)
//   {"exit": 3}                 exit at once with this status
//   {"hang": true}              wait until killed (an interrupt ends the turn)
//   {"ignoreTerm": true}        from now on, SIGTERM does nothing (only SIGKILL ends it)
//   {"mark": "label"}           log {"mark": "label"} with the time (see LOG)
//   {"streamText": {"text": "...", "ms": 2000}}
//                               the model writing: after ms, an assistant text
//                               event; an interrupt before then prints that event
//                               after its control_response, as claude does
//   {"writeText": {"text": "...", "chunk": 16, "deltaMs": 0}}
//                               the model writing one text message: with
//                               --include-partial-messages, the system/status
//                               "requesting" line, the message_start and
//                               content_block_start stream_events, one
//                               text_delta per chunk characters (each deltaMs
//                               after the one before), the assistant event of
//                               the block, content_block_stop, message_delta
//                               and message_stop, as claude 2.1.347 prints
//                               them; without the flag only the assistant event,
//                               once the text is written. An interrupt on the
//                               way prints the text so far as claude does (an
//                               "aborted" assistant event, the abandoned block)
//   {"result": "text"}          a result line shaped like claude 2.1.x's (success,
//                               "type" in the middle) carrying the permission
//                               denials of the turn so far; add
//                               "permissionDenials": [...] to give them instead,
//                               and "origin": {...} for the result claude prints
//                               on its own after a background task
//   {"ask": ASK}                a tool call that needs permission (below)
//   {"rateLimit": LIMIT}        a rate_limit_event as claude prints it for a
//                               subscription login (below)
//   {"usageLimit": LIMIT}       claude refusing a request at the usage limit:
//                               the rejected rate_limit_event, the synthetic
//                               assistant event with the limit's line ("You've
//                               hit your 5-hour limit · resets 3:32am (UTC)")
//                               and the error result with that line; a oneShot
//                               run then exits 1, as claude does
//
// LIMIT: "status": "rejected" | "allowed" (default rejected for usageLimit,
//   allowed for rateLimit); "resetsAt": seconds since the epoch, or
//   "resetsInSeconds": from now; "window": "five_hour" (rateLimitType and the
//   unifiedWindows key); "utilization": 1 (rejected) or e.g. 0.92;
//   "windowStatus": default "rejected" or "allowed_warning". A rateLimit
//   without a reset time prints what claude prints once a limit has reset:
//   {"status":"allowed","isUsingOverage":false}.
// Every write goes straight to the file descriptor, so each step reaches the
// reader as its own chunk when followed by a pause.
//
// ASK: the tool call's members, all optional but "tool":
//   "tool": "Bash", "input": {...}    the call (input default {})
//   "inputText": "[[...]]"            the request line carries this text as its
//                                     input, as it stands (JSON no reader takes
//                                     whole: nested very deep, a lone surrogate
//                                     escape); the call's input stays {}
//   "toolUseId": "toolu_…"            default: made up
//   "requestId": "…"                  the request's id; default: a made-up UUID
//   "displayName", "description", "suggestions" (permission_suggestions),
//   "blockedPath", "decisionReason", "decisionReasonType"
//                                     members of the request (display_name is the
//                                     tool's name and description the input's
//                                     "description" unless given)
//   "agentId", "parentToolUseId", "agentType", "taskDescription"
//                                     a subagent's call: agent_id in the request,
//                                     all four in its events
//   "announce": true                  first print the assistant event holding the
//                                     tool_use (false: the script prints it)
//   "afterRequest": STEPS             run right after the request is printed,
//                                     before the answer is awaited (e.g. the
//                                     assistant event of a second tool use)
//   "required": ["command"]           the keys an updatedInput must hold (default:
//                                     per tool, e.g. Bash: command; Write:
//                                     file_path and content)
//   "output": "text", "failed": false what the tool prints when it runs, and
//                                     whether it failed (default per tool)
//   "runMs": 0                        how long the allowed tool runs
//   "deniedMessage": "text"           the refusal's text when there is no channel
//   "onAllow", "onDeny", "onInvalid", "onError", "onRejectedInput", "onClosed":
//                                     STEPS run after that outcome's lines
// The call is decided as claude decides (PERMISSIONS); when it is asked, the
// fake prints the control_request can_use_tool, waits for the answer without a
// time limit, and prints what claude prints for the OUTCOME:
//   allow          {"behavior":"allow"}, with an optional updatedInput object
//                  (the input the tool then runs with; input_changed in the
//                  meta) and optional updatedPermissions (the well-formed
//                  entries applied, see PERMISSIONS; others ignored, as claude
//                  ignores them): the tool runs for runMs and its tool_result
//                  follows. AskUserQuestion: the text claude gives for the
//                  "answers" (question -> label, labels joined with ", " or
//                  listed for a multiple choice, or free text), in the order of
//                  the questions, or "The user did not answer the questions."
//   rejectedInput  an allow whose updatedInput misses a required key, or
//                  (AskUserQuestion) whose answers are not an object of strings
//                  or lists of strings: the schema error tool_result; not run
//   deny           {"behavior":"deny","message":TEXT}: the message as tool_result
//   interrupt      the same with "interrupt":true: the turn ends (see THE CHANNEL)
//   invalid        any other answer: claude's "invalid permission result" error
//   error          {"subtype":"error","error":TEXT}: "Tool permission request
//                  failed: Error: TEXT"
//   closed         standard input ended first: "Tool permission request failed:
//                  AbortError: Tool permission stream closed before response
//                  received"
// Every refusal (not rejectedInput) joins the turn's permission denials. Then
// the outcome's "on…" steps run, then the turn's next steps.
//
// PERMISSIONS: an ask step's call
//   runs at once (outcome allow)  with --dangerously-skip-permissions or
//       --permission-mode bypassPermissions; when an allow rule matches; in mode
//       acceptEdits for Write, Edit, MultiEdit, NotebookEdit and Bash commands
//       that begin with touch, rm, mkdir, mv or cp;
//   is asked                      in the interactive mode with
//       --permission-prompt-tool stdio;
//   is refused (outcome deny)     otherwise, with a system/permission_denied
//       event, as claude does without the flag; in the oneShot and json modes
//       with the flag it fails with "…AbortError: Stream closed" (outcome closed).
// Allow rules come from --allowedTools and from the addRules of an allow's
// updatedPermissions. "Tool" matches every call of the tool; "Bash(prefix *)"
// or "Bash(prefix:*)" a command that is prefix or starts with prefix and a
// space; "Bash(cmd)" that command; "WebFetch(domain:host)" a URL on that host;
// "Tool(/dir/**)" a file_path or path under /dir ("//dir/**" too); "Tool(x)"
// otherwise an input whose command, file_path, path or url is x. An addRules
// whose destination is localSettings, projectSettings or userSettings is also
// written where claude writes it: <cwd>/.claude/settings.local.json,
// <cwd>/.claude/settings.json, $HOME/.claude/settings.json. A setMode there
// (bypassPermissions excepted) or a set_permission_mode request changes the
// mode, and the new mode is announced with a system/status event.
//
// THE CHANNEL (interactive mode). Standard input is read all the time, also
// while steps run (between steps, in sleepMs, hang and streamText, and while an
// answer is awaited); each line is logged when it is read. Each line, as claude
// takes it:
//   a user line           the next turn, run after the running one; while a
//                         request is pending it is absorbed into the running
//                         turn instead (no turn and no result of its own)
//   control_response      the answer to the pending request of that request_id;
//                         one for an unknown, answered or cancelled id is ignored
//   control_request       "interrupt" (below); "initialize" and
//                         "set_permission_mode" answered as claude answers them;
//                         any other subtype: the error control_response
//   a line that is not JSON  stderr "Error parsing streaming input line
//                         (type=unknown, N chars): SyntaxError", exit 1
// An interrupt while a turn runs cancels a pending request
// (control_cancel_request) and is answered {"still_queued":[]} at once; the turn
// ends at its next wait, ask or result step (steps that only print run until
// then) with the lines claude prints for where the turn was:
//   asking          tool_result "The user doesn't want to proceed…", the user
//                   text "[Request interrupted by user for tool use]", and an
//                   error_during_execution result without a "result" key
//                   (terminal_reason aborted_tools);
//   running a tool  the same, its tool_result saying it was stopped while running;
//   elsewhere       a streamText in progress, "[Request interrupted by user]",
//                   the result with terminal_reason aborted_streaming.
// A deny with "interrupt":true ends the turn like "asking". The process stays
// and runs the next queued turn. With no turn running an interrupt only gets its
// control_response.
//
// LOG: one JSON line per event, appended; every entry also carries "atUs", the
// wall-clock time of the entry in microseconds since the epoch (for the start
// entry: when main began), which benchmarks compare with their own clock:
//   {"call": N, "pid": P, "argv": [...], "cwd": "...",
//    "env": {"PATH": ..., "FORCE_COLOR": ..., "HOME": ...}}   at start
//   {"call": N, "pid": P, "stdin": "the line as read"}          per interactive line, when read
//   {"call": N, "pid": P, "pendingInput": BYTES}                per logPendingInput
//   {"call": N, "pid": P, "mark": "label"}                      per mark
//   {..., "request": {"requestId", "tool", "toolUseId"[, "agentId"]}}
//                                                  per can_use_tool printed
//   {..., "answer": {"requestId", "tool", "outcome", "valid", "response"}}
//                                                  per answer taken; "response" is
//                                                  the line's "response" member
//   {..., "ignoredAnswer": {"requestId", "reason": "unknown"|"answered"|"cancelled"}}
//   {..., "unanswered": {"requestId", "reason": "cancelled"|"closed"}}
//   {..., "notAsked": {"tool", "toolUseId", "reason": "skipPermissions"|"rule"|
//                      "mode"|"noPromptTool"|"noStdin"[, "rule"]}}
//   {..., "absorbed": "text"}                      a user line taken into a turn
//   {..., "interrupt": {"requestId", "during": "idle"|"request"|"tool"|"turn"}}
//   {..., "control": {"requestId", "subtype"}}     per other control_request

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Ordered, so that the lines the fake makes keep claude's member order.
using json = nlohmann::ordered_json;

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

// The session and model of the events the fake makes (those of FakeClaudeScript's builders).
const char *const sessionId = "40e7b02d-c0f9-4876-9010-f514d4eb0603";
const char *const modelName = "claude-opus-4-5-20251101";

// The result line of claude 2.1.x, member for member; "result" and
// "permission_denials" are filled in.
const char *const resultTemplate = R"json({
"duration_api_ms":62,"stop_reason":"end_turn","session_id":"","total_cost_usd":0.00028,
"usage":{"input_tokens":20,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":10,
"output_tokens_details":{"thinking_tokens":0},"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},
"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":0},
"inference_geo":"","iterations":[],"speed":"standard","fallback_credit":null},"modelUsage":{},"permission_denials":[],
"terminal_reason":"completed","fast_mode_state":"off","fast_mode_disabled_reason":"sdk_opt_in_required",
"subagent_stats":{"spawned":0,"requested":{"background":0,"foreground":0,"unset":0},"started_in_background":0,
"max_depth":0,"spawned_by_subagents":0,"completed":0,"failed":0,"killed":{"parent":0,"user":0,"system":0},
"refused":{"depth_limit":0,"concurrency_limit":0,"budget":0},"by_type":{}},"safety_stops":0,"is_error":false,
"num_turns":2,"subtype":"success","api_error_status":null,"result":"","ttft_ms":138,"type":"result","duration_ms":286,
"uuid":"","ttft_stream_ms":137,"time_to_request_ms":122,"first_content_frame_ms":138,"queued_turn_count":0,
"result_index":0,"model_usage_since_last_result":{},"written_at":""})json";

// The result line of a turn that an interrupt ended: no "result" member.
const char *const abortedResultTemplate = R"json({
"duration_api_ms":66,"stop_reason":"tool_use","session_id":"",
"total_cost_usd":0.00014,"usage":{"input_tokens":10,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,
"output_tokens":5,"output_tokens_details":{"thinking_tokens":0},"server_tool_use":{"web_search_requests":0,
"web_fetch_requests":0},"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":0,
"ephemeral_5m_input_tokens":0},"inference_geo":"","iterations":[],"speed":"standard","fallback_credit":null},
"modelUsage":{},"permission_denials":[],"terminal_reason":"aborted_tools","fast_mode_state":"off",
"fast_mode_disabled_reason":"sdk_opt_in_required","subagent_stats":{"spawned":0,"requested":{"background":0,
"foreground":0,"unset":0},"started_in_background":0,"max_depth":0,"spawned_by_subagents":0,"completed":0,"failed":0,
"killed":{"parent":0,"user":0,"system":0},"refused":{"depth_limit":0,"concurrency_limit":0,"budget":0},"by_type":{}},
"safety_stops":0,"is_error":true,"num_turns":3,"subtype":"error_during_execution","errors":[],"type":"result",
"duration_ms":219,"uuid":"","queued_turn_count":0,"result_index":0,"model_usage_since_last_result":{},"written_at":""})json";

// What claude answers to "initialize", with fewer commands, agents and models.
const char *const initializeTemplate = R"json({
"commands":[{"name":"compact","description":"Free up context by summarizing the conversation so far",
  "argumentHint":"<optional custom summarization instructions>","builtin":true,"hostLineRunsOwn":true}],
"agents":[{"name":"general-purpose",
  "description":"General-purpose agent for researching complex questions and executing multi-step tasks."}],
"output_style":"default","available_output_styles":["default","Explanatory","Learning"],"user_output_styles_dir":"",
"models":[{"value":"default","resolvedModel":"","displayName":"Default (recommended)",
  "description":"Use the default model"}],
"account":{"tokenSource":"none","apiKeySource":"ANTHROPIC_API_KEY","apiProvider":"firstParty"},"pid":0,
"claude_code_version":"2.1.347","current_permission_mode":"default","hook_on_failure_supported":true,
"hooks_when_unanswered_kept":0,"other_hook_ask_outranks_host":true,"feedback_mode":{"kind":"disabled"},
"analytics_disabled":true,"sandbox_enabled":false,"remote_control_auto_enable":false,
"remote_control_auto_connect_default":false,"remote_control_available":false,"remote_control_auto_on_by_default":false,
"ide_rc_auto_enable_gate":false,"fast_mode_state":"off","fast_mode_disabled_reason":"sdk_opt_in_required",
"session_state":"idle","capabilities":["ui_surface_v1"],
"work_in_flight":{"background_tasks":0,"session_crons":0,"busy":false},
"host_worded_asks":true,"host_worded_ask_rules":true})json";

const char *const refusalText =
    "The user doesn't want to proceed with this tool use. The tool use was rejected (eg. if "
    "it was a file edit, the new_string was NOT written to the file). STOP what you are "
    "doing and wait for the user to tell you how to proceed.";
const char *const stoppedWhileRunningText =
    " Correction to the text above: this call was stopped while running, not refused before it ran. It may have run "
    "in part or in full, and its changes may have been written. No permission prompt was involved. Work it started "
    "elsewhere (a remote command, a background process) may still be running, so check before starting the same work "
    "again. The instruction to stop and wait still stands.";
const char *const invalidAnswerText =
    "The canUseTool callback returned an invalid permission result. Expected {behavior: 'allow', updatedInput?: "
    "object} or {behavior: 'deny', message: string}. updatedPermissions may hold at most 4096 updates, rules and "
    "directories in all.";

// ---------------------------------------------------------------------------
// Plumbing: writing, the log, files.

struct Call
{
    int number = 0;
    std::string logPath;
};

Call currentCall;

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

std::string compact(const json &value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void printLine(const json &event)
{
    writeAll(1, compact(event) + "\n");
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
    const std::string line = compact(entry) + "\n";
    const int fd = ::open(call.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    writeAll(fd, line);
    ::close(fd);
}

void logEntry(const char *kind, json value)
{
    appendLog(currentCall, json{{kind, std::move(value)}});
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

// ---------------------------------------------------------------------------
// Ids and times as claude writes them.

std::string randomHex(size_t digits)
{
    static std::mt19937_64 generator{std::random_device{}()};
    static const char *const hexDigits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < digits; ++i)
        out.push_back(hexDigits[generator() % 16]);
    return out;
}

std::string newUuid()
{
    std::string id = randomHex(32);
    id[12] = '4';
    id[16] = "89ab"[id[16] % 4];
    return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
           id.substr(20);
}

std::string newToolUseId()
{
    return "toolu_01" + randomHex(24);
}

std::string isoNow()
{
    const long long us = nowUs();
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>((us / 1000) % 1000));
    return std::string(text) + millis;
}

// The length JavaScript gives a string: UTF-16 code units.
size_t utf16Length(const std::string &utf8)
{
    size_t units = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string text(const json &object, const char *key, const std::string &fallback = std::string())
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// ---------------------------------------------------------------------------
// The command line.

struct Options
{
    std::vector<std::string> args;
    std::string inputFormat, outputFormat;
    std::optional<std::string> prompt;
    bool version = false;
    bool skipPermissions = false;
    bool promptToolStdio = false;
    bool partialMessages = false;
    std::string permissionMode = "default";
    std::vector<std::string> allowedTools;
    // A value of a list option that reads like a sentence, and the option.
    std::optional<std::pair<std::string, std::string>> sentenceValue;
};

// "Bash(touch x *),Edit Read" -> Bash(touch x *), Edit, Read.
std::vector<std::string> splitRules(const std::string &value)
{
    std::vector<std::string> rules;
    std::string current;
    int depth = 0;
    for (const char c : value) {
        if (c == '(')
            ++depth;
        else if (c == ')')
            depth = std::max(0, depth - 1);
        if (depth == 0 && (c == ',' || c == ' ' || c == '\t')) {
            if (!current.empty())
                rules.push_back(std::exchange(current, std::string()));
            continue;
        }
        current.push_back(c);
    }
    if (!current.empty())
        rules.push_back(current);
    return rules;
}

// Whether a list value reads like a prompt rather than tool names ("say hi").
bool readsLikeASentence(const std::string &value)
{
    const std::vector<std::string> words = splitRules(value);
    return words.size() > 1 && std::any_of(words.begin(), words.end(), [](const std::string &word) {
               return std::islower(static_cast<unsigned char>(word[0]));
           });
}

Options parseOptions(std::vector<std::string> args)
{
    static const std::set<std::string> withValue = {
        "--fallback-model", "--model",      "--output-format",          "--input-format",   "-r",
        "--resume",         "--session-id", "--permission-prompt-tool", "--permission-mode"};
    static const std::set<std::string> lists = {"--allowedTools", "--allowed-tools", "--disallowedTools",
                                                "--disallowed-tools"};
    Options options;
    options.args = std::move(args);
    const std::vector<std::string> &a = options.args;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string &arg = a[i];
        if (arg == "--") {
            if (i + 1 < a.size() && !options.prompt)
                options.prompt = a[i + 1];
            break;
        }
        if (withValue.count(arg) && i + 1 < a.size()) {
            const std::string &value = a[++i];
            if (arg == "--input-format")
                options.inputFormat = value;
            else if (arg == "--output-format")
                options.outputFormat = value;
            else if (arg == "--permission-prompt-tool")
                options.promptToolStdio = value == "stdio";
            else if (arg == "--permission-mode")
                options.permissionMode = value;
        } else if (lists.count(arg)) {
            const bool allow = arg.rfind("--allow", 0) == 0;
            while (i + 1 < a.size() && a[i + 1].rfind("-", 0) != 0) {
                const std::string &value = a[++i];
                if (readsLikeASentence(value) && value.find(',') == std::string::npos)
                    options.sentenceValue = std::make_pair(value, arg);
                if (allow) {
                    for (const std::string &rule : splitRules(value))
                        options.allowedTools.push_back(rule);
                }
            }
        } else if (arg == "--version" || arg == "-v") {
            options.version = true;
        } else if (arg == "--dangerously-skip-permissions") {
            options.skipPermissions = true;
        } else if (arg == "--include-partial-messages") {
            options.partialMessages = true;
        } else if (arg.rfind("-", 0) != 0 && !options.prompt) {
            options.prompt = arg;
        }
    }
    if (options.permissionMode == "bypassPermissions")
        options.skipPermissions = true;
    return options;
}

// ---------------------------------------------------------------------------
// Permissions: what runs without asking.

struct Permissions
{
    bool skip = false;
    bool channel = false; // the calls can be asked on standard input
    bool promptTool = false;
    std::string mode = "default";
    std::vector<std::string> rules;
} permissions;

std::string hostOf(const std::string &url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of(":/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool matchesRule(const std::string &rule, const std::string &tool, const json &input)
{
    const size_t open = rule.find('(');
    if (open == std::string::npos)
        return rule == tool;
    if (rule.substr(0, open) != tool || rule.back() != ')')
        return false;
    const std::string content = rule.substr(open + 1, rule.size() - open - 2);
    if (tool == "Bash") {
        const std::string command = text(input, "command");
        for (const std::string suffix : {" *", ":*"}) {
            if (content.size() > suffix.size() &&
                content.compare(content.size() - suffix.size(), suffix.size(), suffix) == 0) {
                const std::string prefix = content.substr(0, content.size() - suffix.size());
                return command == prefix || command.rfind(prefix + " ", 0) == 0;
            }
        }
        return command == content;
    }
    if (content.rfind("domain:", 0) == 0)
        return hostOf(text(input, "url")) == content.substr(7);
    const std::string path = text(input, "file_path", text(input, "path"));
    if (content.size() > 3 && content.compare(content.size() - 3, 3, "/**") == 0) {
        std::string dir = content.substr(0, content.size() - 3);
        if (dir.rfind("//", 0) == 0)
            dir.erase(0, 1);
        return path.rfind(dir + "/", 0) == 0;
    }
    for (const char *key : {"command", "file_path", "path", "url"}) {
        if (text(input, key) == content)
            return true;
    }
    return false;
}

bool acceptedAsEdit(const std::string &tool, const json &input)
{
    if (tool == "Write" || tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit")
        return true;
    if (tool != "Bash")
        return false;
    const std::string command = text(input, "command");
    const std::string first = command.substr(0, command.find(' '));
    return first == "touch" || first == "rm" || first == "mkdir" || first == "mv" || first == "cp";
}

// Adds allow rules to a settings file the way claude writes them.
void writeSettingsRules(const std::string &path, const std::vector<std::string> &rules)
{
    json settings = json::parse(readFile(path), nullptr, false);
    if (settings.is_discarded() || !settings.is_object())
        settings = json::object();
    json &allow = settings["permissions"]["allow"];
    if (!allow.is_array())
        allow = json::array();
    for (const std::string &rule : rules) {
        if (std::find(allow.begin(), allow.end(), json(rule)) == allow.end())
            allow.push_back(rule);
    }
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    std::ofstream(path, std::ios::trunc) << settings.dump(2) << "\n";
}

std::string settingsPath(const std::string &destination)
{
    char cwd[4096] = {0};
    const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    if (destination == "localSettings")
        return here + "/.claude/settings.local.json";
    if (destination == "projectSettings")
        return here + "/.claude/settings.json";
    if (destination == "userSettings" && std::getenv("HOME"))
        return std::string(std::getenv("HOME")) + "/.claude/settings.json";
    return std::string();
}

// A new mode is announced with a system/status event.
void setPermissionMode(const std::string &mode)
{
    if (mode.empty() || mode == permissions.mode)
        return;
    permissions.mode = mode;
    printLine(json{{"type", "system"},
                   {"subtype", "status"},
                   {"status", nullptr},
                   {"permissionMode", mode},
                   {"uuid", newUuid()},
                   {"session_id", sessionId},
                   {"written_at", isoNow()}});
}

void applyPermissionUpdates(const json &updates)
{
    if (!updates.is_array())
        return;
    for (const json &update : updates) {
        const std::string type = text(update, "type");
        if (type == "setMode") {
            if (text(update, "mode") != "bypassPermissions")
                setPermissionMode(text(update, "mode"));
        } else if (type == "addRules" && text(update, "behavior") == "allow" &&
                   update.value("rules", json()).is_array()) {
            std::vector<std::string> added;
            for (const json &rule : update["rules"]) {
                const std::string content = text(rule, "ruleContent");
                added.push_back(text(rule, "toolName") + (content.empty() ? std::string() : "(" + content + ")"));
            }
            permissions.rules.insert(permissions.rules.end(), added.begin(), added.end());
            const std::string path = settingsPath(text(update, "destination"));
            if (!path.empty())
                writeSettingsRules(path, added);
        }
    }
}

// ---------------------------------------------------------------------------
// Answers, judged as claude judges them.

// One tool call of the script, as asked or run.
struct ToolCall
{
    std::string tool, toolUseId, agentId, parentToolUseId, agentType, taskDescription;
    json input;
};

std::string jsTypeName(const json &value)
{
    if (value.is_array())
        return "array";
    if (value.is_null())
        return "null";
    if (value.is_string())
        return "string";
    if (value.is_boolean())
        return "boolean";
    if (value.is_number())
        return "number";
    return "object";
}

struct Verdict
{
    std::string outcome; // allow, rejectedInput, deny, interrupt, invalid, error, closed
    bool valid = true;
    json input; // allow: the input the tool runs with
    bool inputChanged = false;
    std::string message; // deny: the message; error: the error; rejectedInput: the issue
    json permissionUpdates;
};

std::vector<std::string> requiredKeys(const json &askStep, const std::string &tool)
{
    if (askStep.contains("required") && askStep["required"].is_array())
        return askStep["required"].get<std::vector<std::string>>();
    if (tool == "Bash")
        return {"command"};
    if (tool == "Write")
        return {"file_path", "content"};
    if (tool == "Edit")
        return {"file_path", "old_string", "new_string"};
    if (tool == "MultiEdit")
        return {"file_path", "edits"};
    if (tool == "Read")
        return {"file_path"};
    if (tool == "NotebookEdit")
        return {"notebook_path", "new_source"};
    if (tool == "WebFetch")
        return {"url", "prompt"};
    if (tool == "WebSearch")
        return {"query"};
    if (tool == "AskUserQuestion")
        return {"questions"};
    return {};
}

// Whether an updated input is the model's, in any member order; the answers
// added to AskUserQuestion's do not count.
bool sameInput(const std::string &tool, json updated, const json &original)
{
    if (tool == "AskUserQuestion") {
        updated.erase("answers");
        updated.erase("annotations");
    }
    return nlohmann::json::parse(updated.dump()) == nlohmann::json::parse(original.dump());
}

// Judges an answer as claude does.
Verdict judge(const json &askStep, const ToolCall &call, const json &reply)
{
    Verdict verdict;
    const std::string subtype = text(reply, "subtype");
    if (subtype == "error") {
        verdict.outcome = "error";
        verdict.message = reply.contains("error") && reply["error"].is_string() ? reply["error"].get<std::string>()
                                                                                : compact(reply.value("error", json()));
        return verdict;
    }
    const json decision = subtype == "success" ? reply.value("response", json()) : json();
    const std::string behavior = decision.is_object() ? text(decision, "behavior") : std::string();
    verdict.outcome = "invalid";
    verdict.valid = false;
    if (behavior == "deny") {
        const bool interruptOk = !decision.contains("interrupt") || decision["interrupt"].is_boolean();
        if (decision.contains("message") && decision["message"].is_string() && interruptOk) {
            verdict.valid = true;
            verdict.message = decision["message"].get<std::string>();
            verdict.outcome = decision.value("interrupt", false) ? "interrupt" : "deny";
        }
        return verdict;
    }
    if (behavior != "allow")
        return verdict;
    if ((decision.contains("updatedInput") && !decision["updatedInput"].is_object()) ||
        (decision.contains("updatedPermissions") && decision["updatedPermissions"].is_array() &&
         decision["updatedPermissions"].size() > 4096))
        return verdict;
    verdict.valid = true;
    verdict.outcome = "allow";
    verdict.input = decision.value("updatedInput", call.input);
    verdict.inputChanged = decision.contains("updatedInput") && !sameInput(call.tool, verdict.input, call.input);
    verdict.permissionUpdates = decision.value("updatedPermissions", json());
    for (const std::string &key : requiredKeys(askStep, call.tool)) {
        if (!verdict.input.contains(key)) {
            verdict.outcome = "rejectedInput";
            verdict.message = "The required parameter `" + key + "` is missing";
            return verdict;
        }
    }
    // An answer is a string, or a list of strings (the labels of a multiple choice).
    if (call.tool == "AskUserQuestion" && verdict.input.contains("answers")) {
        const json &answers = verdict.input["answers"];
        if (!answers.is_object()) {
            verdict.outcome = "rejectedInput";
            verdict.message =
                "The parameter `answers` type is expected as `record` but provided as `" + jsTypeName(answers) + "`";
            return verdict;
        }
        for (const auto &[question, answer] : answers.items()) {
            const bool strings = answer.is_array() && std::all_of(answer.begin(), answer.end(),
                                                                  [](const json &item) { return item.is_string(); });
            if (!answer.is_string() && !strings) {
                verdict.outcome = "rejectedInput";
                verdict.message = "The parameter `answers." + question +
                                  "` type is expected as `string` but provided as `" + jsTypeName(answer) + "`";
                return verdict;
            }
        }
    }
    return verdict;
}

// ---------------------------------------------------------------------------
// Standard input, read while steps run.

struct Input
{
    std::string partial;           // bytes after the last line break
    std::deque<std::string> turns; // user lines waiting for their turn
    bool ended = false;
    bool closed = false; // closed by a step: never read fd 0 again
} incoming;

struct Pending
{
    std::string requestId;
    ToolCall call;
    json askStep; // the step that asked
    std::optional<Verdict> verdict; // once answered
    bool cancelled = false;
};

// At most one request waits at a time: claude asks the calls one by one.
std::optional<Pending> pending;
// Request ids already answered or cancelled, with which.
std::vector<std::pair<std::string, std::string>> finishedRequests;

// The running turn.
struct Turn
{
    bool active = false;
    bool interrupted = false;
    std::string prompt;
    bool runningTool = false;
    std::optional<ToolCall> call;      // the call being asked or run
    std::optional<ToolCall> cancelled; // the call an interrupt cancelled
    bool deniedWithInterrupt = false;
    std::optional<std::string> streaming; // the text of a streamText step in progress, or of a writeText so far
    std::optional<std::string> partialMessageId; // the message a writeText streams as partial messages
} turn;

// --include-partial-messages: the model's text also comes as stream_event lines.
bool partialMessages = false;

// How many result lines the process printed: their result_index.
int resultsPrinted = 0;

// The calls refused since the last result line, for the next one.
json denials = json::array();

// Thrown to leave a turn that an interrupt ended.
struct TurnInterrupted
{
};

void checkInterrupted()
{
    if (turn.active && turn.interrupted)
        throw TurnInterrupted{};
}

json controlResponse(const std::string &requestId, json response)
{
    return json{{"type", "control_response"},
                {"response", {{"subtype", "success"}, {"request_id", requestId}, {"response", std::move(response)}}}};
}

void onInterrupt(const std::string &requestId)
{
    std::string during = "idle";
    if (turn.active && !turn.interrupted) {
        turn.interrupted = true;
        if (pending && !pending->verdict && !pending->cancelled) {
            pending->cancelled = true;
            turn.cancelled = pending->call;
            finishedRequests.emplace_back(pending->requestId, "cancelled");
            printLine(json{{"type", "control_cancel_request"}, {"request_id", pending->requestId}});
            logEntry("unanswered", json{{"requestId", pending->requestId}, {"reason", "cancelled"}});
            during = "request";
        } else {
            const bool toolStarting = pending && pending->verdict && pending->verdict->outcome == "allow";
            during = turn.runningTool || toolStarting ? "tool" : "turn";
        }
    }
    printLine(controlResponse(requestId, json{{"still_queued", json::array()}}));
    logEntry("interrupt", json{{"requestId", requestId}, {"during", during}});
}

void onControlRequest(const json &line)
{
    const std::string requestId = text(line, "request_id");
    const json request = line.value("request", json::object());
    const std::string subtype = request.is_object() ? text(request, "subtype") : std::string();
    if (subtype == "interrupt") {
        onInterrupt(requestId);
        return;
    }
    logEntry("control", json{{"requestId", requestId}, {"subtype", subtype}});
    if (subtype == "initialize") {
        json answer = json::parse(initializeTemplate);
        answer["pid"] = static_cast<long>(::getpid());
        answer["current_permission_mode"] = permissions.mode;
        json reply = controlResponse(requestId, std::move(answer));
        reply["response"]["pending_permission_requests"] = json::array();
        reply["response"]["pending_user_dialog_requests"] = json::array();
        printLine(reply);
    } else if (subtype == "set_permission_mode" && request.contains("mode")) {
        const std::string mode = text(request, "mode", permissions.mode);
        printLine(controlResponse(requestId, json{{"mode", mode}}));
        setPermissionMode(mode);
    } else {
        printLine(json{{"type", "control_response"},
                       {"response",
                        {{"subtype", "error"},
                         {"request_id", requestId},
                         {"error", "Unsupported control request subtype: " + subtype},
                         {"error_code", "unsupported_request"}}}});
    }
}

void onControlResponse(const json &line)
{
    const json response = line.value("response", json::object());
    const std::string requestId = response.is_object() ? text(response, "request_id") : std::string();
    if (pending && pending->requestId == requestId && !pending->verdict && !pending->cancelled) {
        pending->verdict = judge(pending->askStep, pending->call, response);
        finishedRequests.emplace_back(requestId, "answered");
        logEntry("answer", json{{"requestId", requestId},
                                {"tool", pending->call.tool},
                                {"outcome", pending->verdict->outcome},
                                {"valid", pending->verdict->valid},
                                {"response", response}});
        return;
    }
    std::string reason = "unknown";
    for (const auto &[id, how] : finishedRequests) {
        if (id == requestId)
            reason = how;
    }
    logEntry("ignoredAnswer", json{{"requestId", requestId}, {"reason", reason}});
}

std::string promptOfTurn(const std::string &line)
{
    const json turnLine = json::parse(line, nullptr, false);
    try {
        return turnLine.at("message").at("content").at(0).at("text").get<std::string>();
    } catch (const std::exception &) {
        return line;
    }
}

void onInputLine(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    appendLog(currentCall, json{{"stdin", line}});
    if (line.find_first_not_of(" \t") == std::string::npos)
        return;
    const json parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded()) {
        writeAll(2, "Error parsing streaming input line (type=unknown, " + std::to_string(utf16Length(line)) +
                        " chars): SyntaxError\n");
        std::_Exit(1);
    }
    const std::string type = parsed.is_object() ? text(parsed, "type") : std::string();
    if (type == "control_request") {
        onControlRequest(parsed);
    } else if (type == "control_response") {
        onControlResponse(parsed);
    } else if (pending && !pending->cancelled && !turn.interrupted) {
        // claude hands it to the model with the next tool result: one turn, one result.
        logEntry("absorbed", promptOfTurn(line));
    } else {
        incoming.turns.push_back(line);
    }
}

// Handles the whole lines read so far. It stops after a user line that starts
// a turn at once, so that the lines written after it find that turn running.
bool handleReadLines()
{
    bool handled = false;
    for (size_t end = incoming.partial.find('\n'); end != std::string::npos; end = incoming.partial.find('\n')) {
        std::string line = incoming.partial.substr(0, end);
        incoming.partial.erase(0, end + 1);
        onInputLine(std::move(line));
        handled = true;
        if (!turn.active && !incoming.turns.empty())
            break;
    }
    return handled;
}

// Whether standard input has ended and every line of it was handled.
bool inputExhausted()
{
    return incoming.ended && incoming.partial.empty();
}

// Handles the lines already read or, when there are none, waits up to
// timeoutMs (-1: as long as it takes) for standard input and handles the lines
// that came.
void readInput(int timeoutMs)
{
    if (handleReadLines() || incoming.ended)
        return;
    pollfd fd{0, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return;
    if (fd.revents & POLLNVAL) {
        incoming.ended = true;
        return;
    }
    char chunk[65536];
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        incoming.ended = true;
        // A last line without its line break still counts.
        if (!incoming.partial.empty())
            incoming.partial.push_back('\n');
    } else {
        incoming.partial.append(chunk, static_cast<size_t>(n));
    }
    handleReadLines();
}

// Waits ms, reading input meanwhile; an interrupt cuts the wait short.
void waitMs(long ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        checkInterrupted();
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        if (inputExhausted()) {
            ::usleep(static_cast<useconds_t>(left * 1000));
            return;
        }
        readInput(static_cast<int>(left));
    }
}

long pendingInputBytes()
{
    int waiting = 0;
    if (incoming.closed || ::ioctl(0, FIONREAD, &waiting) != 0)
        waiting = 0;
    long bytes = static_cast<long>(incoming.partial.size()) + waiting;
    for (const std::string &line : incoming.turns)
        bytes += static_cast<long>(line.size()) + 1;
    return bytes;
}

// ---------------------------------------------------------------------------
// The events claude prints around a tool call.

json assistantToolUse(const ToolCall &call)
{
    json message = {
        {"id", "msg_01" + randomHex(24)},
        {"type", "message"},
        {"role", "assistant"},
        {"model", modelName},
        {"content",
         json::array({json{{"type", "tool_use"}, {"id", call.toolUseId}, {"name", call.tool}, {"input", call.input}}})},
        {"stop_reason", nullptr},
        {"stop_sequence", nullptr},
        {"usage",
         {{"input_tokens", 10},
          {"cache_creation_input_tokens", 0},
          {"cache_read_input_tokens", 0},
          {"output_tokens", 1},
          {"service_tier", "standard"}}},
        {"context_management", nullptr}};
    json event = {{"type", "assistant"}, {"message", std::move(message)}};
    event["parent_tool_use_id"] = call.parentToolUseId.empty() ? json(nullptr) : json(call.parentToolUseId);
    if (!call.agentId.empty())
        event["agent_id"] = call.agentId;
    event["session_id"] = sessionId;
    event["uuid"] = newUuid();
    event["timestamp"] = isoNow();
    event["request_id"] = "req_011C" + randomHex(24);
    if (!call.agentType.empty())
        event["subagent_type"] = call.agentType;
    if (!call.taskDescription.empty())
        event["task_description"] = call.taskDescription;
    return event;
}

json userEvent(const ToolCall *call, json content)
{
    json event = {{"type", "user"}, {"message", {{"role", "user"}, {"content", std::move(content)}}}};
    event["parent_tool_use_id"] = call && !call->parentToolUseId.empty() ? json(call->parentToolUseId) : json(nullptr);
    if (call && !call->agentId.empty())
        event["agent_id"] = call->agentId;
    event["session_id"] = sessionId;
    event["uuid"] = newUuid();
    event["timestamp"] = isoNow();
    return event;
}

json userText(const std::string &words)
{
    return userEvent(nullptr, json::array({json{{"type", "text"}, {"text", words}}}));
}

json assistantText(const std::string &words)
{
    json event = assistantToolUse(ToolCall{});
    event["message"]["content"] = json::array({json{{"type", "text"}, {"text", words}}});
    return event;
}

// A user event carrying a tool_result. block holds the result's members but
// tool_use_id, which goes where claude puts it.
json toolResultEvent(const ToolCall &call, json block, json toolUseResult, json meta, bool idFirst)
{
    json ordered = json::object();
    if (idFirst)
        ordered["tool_use_id"] = call.toolUseId;
    for (auto &[key, value] : block.items())
        ordered[key] = value;
    if (!idFirst)
        ordered["tool_use_id"] = call.toolUseId;
    json event = userEvent(&call, json::array({std::move(ordered)}));
    event["tool_use_result"] = std::move(toolUseResult);
    json fullMeta = {{"id", call.toolUseId}};
    for (auto &[key, value] : meta.items())
        fullMeta[key] = value;
    event["tool_result_meta"] = json::array({std::move(fullMeta)});
    if (!call.agentType.empty())
        event["subagent_type"] = call.agentType;
    if (!call.taskDescription.empty())
        event["task_description"] = call.taskDescription;
    return event;
}

// The tool_result of a call that did not run.
json refusedResult(const ToolCall &call, const std::string &content, json meta, json toolUseResult = json())
{
    if (toolUseResult.is_null())
        toolUseResult = "Error: " + content;
    return toolResultEvent(call, json{{"type", "tool_result"}, {"content", content}, {"is_error", true}},
                           std::move(toolUseResult), std::move(meta), false);
}

json rejectedBy(const char *source, bool other)
{
    json decision = {{"decision", "reject"}, {"source", source}};
    if (other)
        decision["reason_type"] = "other";
    return json{{"non_execution_kind", "permission-rule"}, {"permission_decision", std::move(decision)}};
}

void deny(const ToolCall &call)
{
    denials.push_back(json{{"tool_name", call.tool}, {"tool_use_id", call.toolUseId}, {"tool_input", call.input}});
}

// A result line from one of the templates, with the members that change.
json resultFrom(const char *resultTemplateText, json permissionDenials)
{
    const json usage = {{"inputTokens", 20},
                        {"outputTokens", 10},
                        {"cacheReadInputTokens", 0},
                        {"cacheCreationInputTokens", 0},
                        {"webSearchRequests", 0},
                        {"costUSD", 0.00028},
                        {"contextWindow", 1000000},
                        {"maxOutputTokens", 128000},
                        {"thinkingTokens", 0},
                        {"cacheCreationEphemeral5mInputTokens", 0},
                        {"cacheCreationEphemeral1hInputTokens", 0},
                        {"canonicalModel", modelName},
                        {"provider", "firstParty"},
                        {"costBasis", "list"}};
    json line = json::parse(resultTemplateText);
    line["session_id"] = sessionId;
    line["modelUsage"] = json{{modelName, usage}};
    line["model_usage_since_last_result"] = json{{modelName, usage}};
    line["permission_denials"] = std::move(permissionDenials);
    line["uuid"] = newUuid();
    line["written_at"] = isoNow();
    return line;
}

// The line of a result step: the turn's denials (or those given), and the
// origin of a result that follows a background task.
json resultLine(const json &step)
{
    json given = step.value("permissionDenials", json());
    json line = resultFrom(resultTemplate, given.is_array() ? std::move(given) : std::exchange(denials, json::array()));
    line["result"] = text(step, "result");
    line["result_index"] = resultsPrinted++;
    if (!step.contains("origin"))
        return line;
    json withOrigin = json::object();
    for (auto &[key, value] : line.items()) {
        withOrigin[key] = value;
        if (key == "fast_mode_disabled_reason")
            withOrigin["origin"] = step["origin"];
    }
    return withOrigin;
}

// The reset time of a LIMIT step, if it has one.
std::optional<long long> limitReset(const json &limit)
{
    if (limit.contains("resetsAt"))
        return limit["resetsAt"].get<long long>();
    if (limit.contains("resetsInSeconds"))
        return nowUs() / 1000000 + limit["resetsInSeconds"].get<long long>();
    return std::nullopt;
}

// The rate_limit_info of a LIMIT step, member for member as claude prints it.
json rateLimitInfo(const json &limit, const char *defaultStatus, bool withWindows)
{
    const std::string status = limit.value("status", std::string(defaultStatus));
    const std::optional<long long> reset = limitReset(limit);
    json info = {{"status", status}};
    if (!reset) {
        info["isUsingOverage"] = false;
        return info;
    }
    const std::string window = limit.value("window", std::string("five_hour"));
    info["resetsAt"] = *reset;
    info["rateLimitType"] = window;
    info["isUsingOverage"] = false;
    if (withWindows) {
        const bool rejected = status == "rejected";
        json usage = {{"utilization", limit.contains("utilization") ? limit["utilization"] : json(rejected ? 1 : 0.92)},
                      {"resetsAt", *reset},
                      {"status", limit.value("windowStatus", std::string(rejected ? "rejected" : "allowed_warning"))}};
        info["unifiedWindows"] = json{{window, std::move(usage)}};
    }
    return info;
}

json rateLimitEvent(const json &limit, const char *defaultStatus)
{
    return json{{"type", "rate_limit_event"},
                {"rate_limit_info", rateLimitInfo(limit, defaultStatus, true)},
                {"uuid", newUuid()},
                {"session_id", sessionId},
                {"written_at", isoNow()}};
}

// The line claude writes for a limit reached: "You've hit your 5-hour limit ·
// resets 3:32am (UTC)", the time in claude's own zone (here always UTC).
std::string planLimitLine(const json &limit)
{
    const std::string window = limit.value("window", std::string("five_hour"));
    const std::string name = window == "five_hour" ? "5-hour" : window == "seven_day" ? "weekly" : window;
    const std::time_t reset = static_cast<std::time_t>(limitReset(limit).value_or(nowUs() / 1000000));
    std::tm utc{};
    ::gmtime_r(&reset, &utc);
    const int hour = utc.tm_hour % 12 == 0 ? 12 : utc.tm_hour % 12;
    char time[24];
    std::snprintf(time, sizeof time, "%d:%02d%s", hour, utc.tm_min, utc.tm_hour < 12 ? "am" : "pm");
    return "You've hit your " + name + " limit \u00b7 resets " + time + " (UTC)";
}

// The synthetic assistant event of a request refused at the limit.
json usageLimitAssistant(const json &limit, const std::string &line)
{
    json event = json::parse(R"json({"type":"assistant","message":{"diagnostics":null,"id":"","container":null,
"model":"<synthetic>","role":"assistant","stop_details":null,"stop_reason":"stop_sequence","stop_sequence":"",
"type":"message","usage":{"output_tokens_details":null,"input_tokens":0,"output_tokens":0,
"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"server_tool_use":{"web_search_requests":0,
"web_fetch_requests":0},"service_tier":null,"cache_creation":{"ephemeral_1h_input_tokens":0,
"ephemeral_5m_input_tokens":0},"inference_geo":null,"iterations":null,"speed":null,"fallback_credit":null},
"content":[],"context_management":null},"parent_tool_use_id":null,"session_id":"","uuid":"","timestamp":"",
"error":"rate_limit","request_id":"req_011CPLACEHOLDER0001","is_api_error_message":true,"api_error_status":429,
"api_error":"usage_limit_reached","api_error_params":{},"api_error_type":"rate_limit_error"})json");
    event["message"]["id"] = newUuid();
    event["message"]["content"] = json::array({json{{"type", "text"}, {"text", line}}});
    event["session_id"] = sessionId;
    event["uuid"] = newUuid();
    event["timestamp"] = isoNow();
    event["api_error_params"] = json{{"rate_limit_info", rateLimitInfo(limit, "rejected", false)},
                                     {"plan_limit_line", line}};
    return event;
}

// The result of a request refused at the limit: an error, though its subtype says success.
json usageLimitResult(const std::string &line)
{
    json base = resultFrom(resultTemplate, std::exchange(denials, json::array()));
    json out = json::object();
    for (auto &[key, value] : base.items()) {
        if (key == "ttft_ms" || key == "ttft_stream_ms" || key == "time_to_request_ms" || key == "first_content_frame_ms")
            continue;
        if (key == "is_error") {
            out[key] = true;
        } else if (key == "api_error_status") {
            out[key] = 429;
            out["api_error_type"] = "rate_limit_error";
            out["api_error"] = "usage_limit_reached";
        } else if (key == "result") {
            out[key] = line;
        } else if (key == "stop_reason") {
            out[key] = "stop_sequence";
        } else if (key == "terminal_reason") {
            out[key] = "api_error";
        } else if (key == "num_turns") {
            out[key] = 1;
        } else if (key == "modelUsage" || key == "model_usage_since_last_result") {
            out[key] = json::object();
        } else {
            out[key] = value;
        }
        if (key == "uuid")
            out["begun_message_ids"] = json::array();
    }
    out["total_cost_usd"] = 0;
    out["duration_api_ms"] = 0;
    out["result_index"] = resultsPrinted++;
    return out;
}

json abortedResultLine(bool duringTools)
{
    json line = resultFrom(abortedResultTemplate, std::exchange(denials, json::array()));
    if (!duringTools) {
        line["stop_reason"] = nullptr;
        line["terminal_reason"] = "aborted_streaming";
    }
    line["result_index"] = resultsPrinted++;
    line["errors"] = json::array({std::string("[ede_diagnostic] result_type=user last_content_type=n/a stop_reason=") +
                                  (duringTools ? "tool_use" : "null")});
    return line;
}

// ---------------------------------------------------------------------------
// Partial messages: the stream_event lines of --include-partial-messages.

json streamEvent(json event, const std::string &messageId, json extra = json::object())
{
    json line = {{"type", "stream_event"}, {"event", std::move(event)}, {"session_id", sessionId},
                 {"parent_tool_use_id", nullptr}, {"uuid", newUuid()}};
    for (auto &[key, value] : extra.items())
        line[key] = value;
    line["api_message_id"] = messageId;
    return line;
}

json messageUsage(int outputTokens)
{
    return json{{"input_tokens", 10},
                {"cache_creation_input_tokens", 0},
                {"cache_read_input_tokens", 0},
                {"output_tokens", outputTokens},
                {"service_tier", "standard"}};
}

// text in pieces of count characters (code points), the last one shorter.
std::vector<std::string> piecesOf(const std::string &utf8, size_t count)
{
    std::vector<std::string> pieces;
    std::string piece;
    size_t characters = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const bool lead = (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
        if (lead && characters == count) {
            pieces.push_back(std::exchange(piece, std::string()));
            characters = 0;
        }
        if (lead)
            ++characters;
        piece.push_back(utf8[i]);
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

json textOfMessage(const std::string &messageId, const std::string &words)
{
    json event = assistantText(words);
    event["message"]["id"] = messageId;
    return event;
}

// What claude prints for a message an interrupt stopped while it streamed.
void printAbortedPartialMessage(const std::string &messageId, const std::string &soFar)
{
    json partial = textOfMessage(messageId, soFar);
    partial["aborted"] = true;
    printLine(partial);
    printLine(userText("[Request interrupted by user]"));
    printLine(streamEvent(json{{"type", "content_block_stop"}, {"index", 0}}, messageId));
    const json usage = {{"output_tokens_details", {{"thinking_tokens", 0}}},
                        {"cache_creation_input_tokens", 0},
                        {"cache_read_input_tokens", 0},
                        {"input_tokens", 10},
                        {"iterations", json::array()},
                        {"output_tokens", 1},
                        {"server_tool_use", {{"web_search_requests", 0}, {"web_fetch_requests", 0}}},
                        {"fallback_credit", nullptr}};
    printLine(streamEvent(json{{"type", "message_delta"},
                               {"context_management", nullptr},
                               {"delta",
                                {{"container", nullptr},
                                 {"stop_details", nullptr},
                                 {"stop_reason", nullptr},
                                 {"stop_sequence", nullptr}}},
                               {"usage", usage}},
                          messageId));
    printLine(streamEvent(json{{"type", "message_stop"}}, messageId,
                          json{{"api_message_id", messageId},
                               {"abandoned_blocks", {{"api_message_id", messageId}, {"from_block_index", 1}}}}));
}

void writeText(const json &step)
{
    const std::string words = text(step, "text");
    const size_t chunk = static_cast<size_t>(std::max(1L, step.value("chunk", 16L)));
    const long deltaMs = step.value("deltaMs", 0L);
    const std::vector<std::string> pieces = piecesOf(words, chunk);
    const std::string messageId = "msg_01" + randomHex(24);
    if (!partialMessages) {
        turn.streaming = words;
        waitMs(deltaMs * static_cast<long>(pieces.size()));
        turn.streaming.reset();
        printLine(textOfMessage(messageId, words));
        return;
    }
    printLine(json{{"type", "system"}, {"subtype", "status"}, {"status", "requesting"}, {"session_id", sessionId},
                   {"uuid", newUuid()}, {"written_at", isoNow()}});
    json start = {{"type", "message_start"},
                  {"message",
                   {{"id", messageId},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"model", modelName},
                    {"content", json::array()},
                    {"stop_reason", nullptr},
                    {"stop_sequence", nullptr},
                    {"usage", messageUsage(1)}}}};
    printLine(streamEvent(std::move(start), messageId, json{{"ttft_ms", 12}, {"thinking_display", "updates"}}));
    printLine(streamEvent(json{{"type", "content_block_start"}, {"index", 0},
                               {"content_block", {{"type", "text"}, {"text", ""}}}},
                          messageId));
    turn.partialMessageId = messageId;
    turn.streaming = std::string();
    for (const std::string &piece : pieces) {
        waitMs(deltaMs);
        checkInterrupted();
        *turn.streaming += piece;
        printLine(streamEvent(json{{"type", "content_block_delta"}, {"index", 0},
                                   {"delta", {{"type", "text_delta"}, {"text", piece}}}},
                              messageId));
    }
    turn.partialMessageId.reset();
    turn.streaming.reset();
    printLine(textOfMessage(messageId, words));
    printLine(streamEvent(json{{"type", "content_block_stop"}, {"index", 0}}, messageId));
    json usage = messageUsage(5);
    usage.erase("service_tier");
    printLine(streamEvent(json{{"type", "message_delta"},
                               {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                               {"usage", usage}},
                          messageId));
    printLine(streamEvent(json{{"type", "message_stop"}}, messageId));
}


// The lines that end a turn stopped by an interrupt or a deny with interrupt.
void printTurnEnd()
{
    const std::optional<ToolCall> &call = turn.cancelled ? turn.cancelled : turn.call;
    if (call && (turn.cancelled || turn.deniedWithInterrupt || turn.runningTool)) {
        std::string content = refusalText;
        json meta = {{"non_execution_kind", "user-rejected"}};
        if (turn.runningTool) {
            content += stoppedWhileRunningText;
            meta["call_ended"] = "stopped_during_run";
        } else {
            if (turn.cancelled)
                meta["call_ended"] = "stopped_before_run";
            deny(*call);
        }
        printLine(refusedResult(*call, content, std::move(meta), "User rejected tool use"));
        printLine(userText("[Request interrupted by user for tool use]"));
        printLine(abortedResultLine(true));
        return;
    }
    if (turn.partialMessageId) {
        printAbortedPartialMessage(*turn.partialMessageId, turn.streaming.value_or(std::string()));
        printLine(abortedResultLine(false));
        return;
    }
    if (turn.streaming)
        printLine(assistantText(*turn.streaming));
    printLine(userText("[Request interrupted by user]"));
    printLine(abortedResultLine(false));
}

// ---------------------------------------------------------------------------
// AskUserQuestion: the text claude gives the model for the answers.

// Answers are taken in the order of the questions; answers to other questions,
// and empty ones, are left out. An answer is free text unless it is a label of
// its question, or labels joined with ", " (or listed) for a multiple choice.
std::string answersText(const json &questions, const json &answers)
{
    bool freeText = false;
    std::string pairs;
    for (const json &q : questions.is_array() ? questions : json::array()) {
        const std::string question = q.is_object() ? text(q, "question") : std::string();
        if (!answers.is_object() || !answers.contains(question))
            continue;
        const json &answer = answers[question];
        std::vector<std::string> picked;
        std::string shown;
        const bool multiSelect = q.value("multiSelect", false);
        if (answer.is_array()) {
            for (const json &item : answer) {
                picked.push_back(item.get<std::string>());
                shown += (shown.empty() ? "" : ",") + picked.back();
            }
            freeText = freeText || !multiSelect;
        } else {
            shown = answer.get<std::string>();
            for (size_t start = 0; multiSelect;) {
                const size_t comma = shown.find(", ", start);
                picked.push_back(shown.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos)
                    break;
                start = comma + 2;
            }
            if (!multiSelect)
                picked.push_back(shown);
        }
        if (shown.empty())
            continue;
        std::set<std::string> labels;
        for (const json &option : q.value("options", json::array()))
            labels.insert(text(option, "label"));
        for (const std::string &label : picked)
            freeText = freeText || !labels.count(label);
        pairs += (pairs.empty() ? "\"" : ", \"") + question + "\"=\"" + shown + "\"";
    }
    if (pairs.empty())
        return "The user did not answer the questions.";
    if (freeText)
        return "The user answered: " + pairs +
               ". Read the answers carefully — they may request clarification, changes, or that you not proceed — "
               "and follow what they actually say.";
    return "Your questions have been answered: " + pairs + ". You can now continue with these answers in mind.";
}

// ---------------------------------------------------------------------------
// The ask step.

std::string defaultOutput(const std::string &tool, const json &input)
{
    if (tool == "Bash")
        return "(Bash completed with no output)";
    if (tool == "Write")
        return "File created successfully at: " + text(input, "file_path") +
               " (file state is current in your context — no need to Read it back)";
    return "Done.";
}

// The tool_result of a call that ran.
json ranResult(const json &askStep, const ToolCall &call, const json &input, json decision, bool inputChanged)
{
    json meta = json::object();
    if (inputChanged)
        meta["input_changed"] = true;
    meta["permission_decision"] = std::move(decision);
    if (call.tool == "AskUserQuestion") {
        const json questions = input.value("questions", json::array());
        const json answers = input.value("answers", json::object());
        return toolResultEvent(call, json{{"type", "tool_result"}, {"content", answersText(questions, answers)}},
                               json{{"questions", questions}, {"answers", answers}}, std::move(meta), false);
    }
    const bool failed = askStep.value("failed", false);
    const std::string output = text(askStep, "output", defaultOutput(call.tool, input));
    if (failed)
        return toolResultEvent(call, json{{"type", "tool_result"}, {"content", output}, {"is_error", true}},
                               "Error: " + output, std::move(meta), true);
    if (call.tool == "Bash") {
        const bool silent = !askStep.contains("output");
        json stdoutInfo = {{"stdout", silent ? std::string() : output},
                           {"stderr", ""},
                           {"interrupted", false},
                           {"isImage", false},
                           {"noOutputExpected", silent}};
        return toolResultEvent(call, json{{"type", "tool_result"}, {"content", output}, {"is_error", false}},
                               std::move(stdoutInfo), std::move(meta), true);
    }
    return toolResultEvent(call, json{{"type", "tool_result"}, {"content", output}}, output, std::move(meta), true);
}

void runSteps(const json &steps, const std::string &prompt);

// Runs an allowed call: runMs of work (an interrupt stops it), then its result.
void runTool(const json &askStep, const ToolCall &call, const json &input, json decision, bool inputChanged)
{
    turn.call = call;
    turn.runningTool = true;
    waitMs(askStep.value("runMs", 0L));
    turn.runningTool = false;
    turn.call.reset();
    printLine(ranResult(askStep, call, input, std::move(decision), inputChanged));
}

void runOutcomeSteps(const json &askStep, const std::string &outcome, const std::string &prompt)
{
    std::string key = "on" + outcome;
    key[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[2])));
    if (askStep.contains(key))
        runSteps(askStep[key], prompt);
}

// Decides a call without asking, when claude would; returns whether it did.
bool decideWithoutAsking(const json &askStep, const ToolCall &call, const std::string &prompt)
{
    std::string reason, rule;
    if (permissions.skip) {
        reason = "skipPermissions";
    } else {
        for (const std::string &r : permissions.rules) {
            if (rule.empty() && matchesRule(r, call.tool, call.input))
                rule = r;
        }
        if (!rule.empty())
            reason = "rule";
        else if (permissions.mode == "acceptEdits" && acceptedAsEdit(call.tool, call.input))
            reason = "mode";
        else if (permissions.channel && permissions.promptTool)
            return false;
        else
            reason = permissions.promptTool ? "noStdin" : "noPromptTool";
    }
    json logged = {{"tool", call.tool}, {"toolUseId", call.toolUseId}, {"reason", reason}};
    if (!rule.empty())
        logged["rule"] = rule;
    logEntry("notAsked", std::move(logged));

    if (reason == "noStdin") {
        deny(call);
        printLine(refusedResult(call, "Tool permission request failed: AbortError: Stream closed",
                                rejectedBy("config", true)));
        runOutcomeSteps(askStep, "closed", prompt);
        return true;
    }
    if (reason == "noPromptTool") {
        const std::string message =
            text(askStep, "deniedMessage",
                 "Claude requested permissions to use " + call.tool + ", but you haven't granted it yet.");
        printLine(json{{"type", "system"},
                       {"subtype", "permission_denied"},
                       {"tool_name", call.tool},
                       {"tool_use_id", call.toolUseId},
                       {"message", message},
                       {"uuid", newUuid()},
                       {"session_id", sessionId},
                       {"written_at", isoNow()}});
        deny(call);
        printLine(refusedResult(call, message,
                                json{{"non_execution_kind", "user-rejected"},
                                     {"permission_decision", {{"decision", "reject"}, {"source", "config"}}}}));
        runOutcomeSteps(askStep, "deny", prompt);
        return true;
    }
    json decision = {{"decision", "accept"}, {"source", "config"}};
    decision["reason_type"] = call.tool == "Bash" ? "subcommandResults" : reason == "rule" ? "rule" : "mode";
    runTool(askStep, call, call.input, std::move(decision), false);
    runOutcomeSteps(askStep, "allow", prompt);
    return true;
}

json canUseToolRequest(const json &askStep, const ToolCall &call, const std::string &requestId)
{
    json request = {{"subtype", "can_use_tool"},
                    {"tool_name", call.tool},
                    {"display_name", text(askStep, "displayName", call.tool)},
                    {"input", call.input}};
    const std::string description = text(askStep, "description", text(call.input, "description"));
    if (!description.empty())
        request["description"] = description;
    if (askStep.contains("suggestions"))
        request["permission_suggestions"] = askStep["suggestions"];
    if (askStep.contains("blockedPath"))
        request["blocked_path"] = askStep["blockedPath"];
    if (askStep.contains("decisionReason"))
        request["decision_reason"] = askStep["decisionReason"];
    if (askStep.contains("decisionReasonType"))
        request["decision_reason_type"] = askStep["decisionReasonType"];
    request["tool_use_id"] = call.toolUseId;
    if (!call.agentId.empty())
        request["agent_id"] = call.agentId;
    if (call.tool == "AskUserQuestion")
        request["requires_user_interaction"] = true;
    return json{{"type", "control_request"}, {"request_id", requestId}, {"request", std::move(request)}};
}

void runAsk(const json &askStep, const std::string &prompt)
{
    ToolCall call;
    call.tool = text(askStep, "tool");
    call.input = askStep.value("input", json::object());
    call.toolUseId = text(askStep, "toolUseId", newToolUseId());
    call.agentId = text(askStep, "agentId");
    call.parentToolUseId = text(askStep, "parentToolUseId");
    call.agentType = text(askStep, "agentType");
    call.taskDescription = text(askStep, "taskDescription");

    // An interrupted turn asks nothing more.
    checkInterrupted();
    if (askStep.value("announce", true))
        printLine(assistantToolUse(call));
    if (decideWithoutAsking(askStep, call, prompt))
        return;

    const std::string requestId = text(askStep, "requestId", newUuid());
    std::string requestLine = compact(canUseToolRequest(askStep, call, requestId));
    if (askStep.contains("inputText")) {
        const std::string empty = "\"input\":{}";
        requestLine.replace(requestLine.find(empty), empty.size(), "\"input\":" + text(askStep, "inputText"));
    }
    writeAll(1, requestLine + "\n");
    json logged = {{"requestId", requestId}, {"tool", call.tool}, {"toolUseId", call.toolUseId}};
    if (!call.agentId.empty())
        logged["agentId"] = call.agentId;
    logEntry("request", std::move(logged));
    pending = Pending{requestId, call, askStep, std::nullopt, false};
    turn.call = call;
    if (askStep.contains("afterRequest"))
        runSteps(askStep["afterRequest"], prompt);
    while (!pending->verdict) {
        checkInterrupted();
        if (inputExhausted())
            break;
        readInput(-1);
    }
    const std::optional<Verdict> answer = pending->verdict;
    pending.reset();
    turn.call.reset();

    if (!answer) {
        logEntry("unanswered", json{{"requestId", requestId}, {"reason", "closed"}});
        deny(call);
        printLine(refusedResult(
            call, "Tool permission request failed: AbortError: Tool permission stream closed before response received",
            rejectedBy("config", true)));
        runOutcomeSteps(askStep, "closed", prompt);
        return;
    }
    const Verdict &verdict = *answer;
    if (verdict.outcome == "allow") {
        applyPermissionUpdates(verdict.permissionUpdates);
        runTool(askStep, call, verdict.input, json{{"decision", "accept"}, {"source", "user_temporary"}},
                verdict.inputChanged);
    } else if (verdict.outcome == "rejectedInput") {
        const std::string content =
            "<tool_use_error>The permission handler returned updatedInput for " + call.tool +
            " that failed schema validation: " + call.tool + " failed due to the following issue:\n" + verdict.message +
            "\nThis is a configuration issue in your canUseTool callback, PermissionRequest hook, or "
            "permission-prompt tool — updatedInput must satisfy the tool's input schema. The tool input from the "
            "model was valid.</tool_use_error>";
        printLine(refusedResult(
            call, content,
            json{{"permission_decision", {{"decision", "reject"}, {"source", "permission_updated_input_invalid"}}}},
            "InputValidationError: permission handler updatedInput failed schema for " + call.tool));
    } else if (verdict.outcome == "interrupt") {
        turn.call = call;
        turn.deniedWithInterrupt = true;
        if (turn.active) {
            turn.interrupted = true;
            checkInterrupted();
        }
        printTurnEnd();
        turn = Turn{};
        return;
    } else {
        deny(call);
        if (verdict.outcome == "deny")
            printLine(refusedResult(call, verdict.message, rejectedBy("user_reject", false)));
        else if (verdict.outcome == "error")
            printLine(refusedResult(call, "Tool permission request failed: Error: " + verdict.message,
                                    rejectedBy("config", true)));
        else
            printLine(refusedResult(call, invalidAnswerText, rejectedBy("config", true)));
    }
    runOutcomeSteps(askStep, verdict.outcome, prompt);
}

// ---------------------------------------------------------------------------
// Steps.

json resultEvent(const std::string &words)
{
    return json{{"type", "result"},
                {"subtype", "success"},
                {"is_error", false},
                {"result", words},
                {"session_id", "00000000-0000-4000-8000-000000000000"}};
}

void runSteps(const json &steps, const std::string &prompt)
{
    if (!steps.is_array())
        return;
    for (const json &step : steps) {
        // Input that came meanwhile is taken in between steps, as claude takes
        // it. An interrupt ends the turn at its next wait, request or result.
        readInput(0);
        if (step.contains("line")) {
            writeAll(1, step["line"].get<std::string>() + "\n");
        } else if (step.contains("event")) {
            printLine(step["event"]);
        } else if (step.contains("raw")) {
            writeAll(1, step["raw"].get<std::string>());
        } else if (step.contains("hex")) {
            writeAll(1, fromHex(step["hex"].get<std::string>()));
        } else if (step.contains("repeat")) {
            const json &r = step["repeat"];
            std::string out = r.value("before", std::string());
            const std::string repeated = r.value("text", std::string("x"));
            const long count = r.value("count", 0L);
            out.reserve(out.size() + repeated.size() * static_cast<size_t>(count) + 64);
            for (long i = 0; i < count; ++i)
                out += repeated;
            out += r.value("after", std::string());
            writeAll(1, out + "\n");
        } else if (step.contains("sample")) {
            writeAll(1, readFile(step["sample"].get<std::string>()));
        } else if (step.contains("stderr")) {
            writeAll(2, step["stderr"].get<std::string>());
        } else if (step.contains("sleepMs")) {
            waitMs(step["sleepMs"].get<long>());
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
                writeAll(fd, compact(json{{"n", i}, {"type", "user"}}) + "\n");
                ::close(fd);
                if (intervalMs > 0)
                    ::usleep(static_cast<useconds_t>(intervalMs * 1000));
            }
        } else if (step.contains("closeStdin")) {
            ::close(0);
            incoming.closed = incoming.ended = true;
            if (!incoming.partial.empty() && incoming.partial.back() != '\n')
                incoming.partial.push_back('\n');
        } else if (step.contains("mark")) {
            appendLog(currentCall, json{{"mark", step["mark"]}});
        } else if (step.contains("logPendingInput")) {
            appendLog(currentCall, json{{"pendingInput", pendingInputBytes()}});
        } else if (step.contains("echoPrompt")) {
            checkInterrupted();
            printLine(resultEvent(prompt));
        } else if (step.contains("exit")) {
            std::_Exit(step["exit"].get<int>());
        } else if (step.contains("ignoreTerm")) {
            std::signal(SIGTERM, SIG_IGN);
        } else if (step.contains("hang")) {
            for (;;) {
                checkInterrupted();
                if (inputExhausted())
                    ::pause();
                readInput(-1);
            }
        } else if (step.contains("streamText")) {
            const std::string words = text(step["streamText"], "text");
            turn.streaming = words;
            waitMs(step["streamText"].value("ms", 0L));
            turn.streaming.reset();
            printLine(assistantText(words));
        } else if (step.contains("writeText")) {
            writeText(step["writeText"]);
        } else if (step.contains("result")) {
            checkInterrupted();
            printLine(resultLine(step));
        } else if (step.contains("ask")) {
            runAsk(step["ask"], prompt);
        } else if (step.contains("rateLimit")) {
            printLine(rateLimitEvent(step["rateLimit"], "allowed"));
        } else if (step.contains("usageLimit")) {
            checkInterrupted();
            json limit = step["usageLimit"];
            if (!limitReset(limit))
                limit["resetsInSeconds"] = 8;
            const std::string line = planLimitLine(limit);
            printLine(rateLimitEvent(limit, "rejected"));
            printLine(usageLimitAssistant(limit, line));
            printLine(usageLimitResult(line));
            if (!turn.active)
                std::_Exit(1);
        }
    }
}

void runTurn(const json &steps, const std::string &line)
{
    turn = Turn{};
    turn.active = true;
    turn.prompt = promptOfTurn(line);
    try {
        if (steps.is_null())
            printLine(resultEvent("ok"));
        else
            runSteps(steps, turn.prompt);
    } catch (const TurnInterrupted &) {
        printTurnEnd();
    }
    pending.reset();
    turn = Turn{};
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

void runInteractive(const json &run)
{
    const json interactive = run.value("interactive", json::object());
    runSteps(interactive.value("start", json::array()), std::string());
    const json turns = interactive.value("turns", json::array());
    size_t turnNumber = 0;
    for (;;) {
        if (!incoming.turns.empty()) {
            const std::string line = incoming.turns.front();
            incoming.turns.pop_front();
            runTurn(turns.is_array() && !turns.empty() ? pick(turns, turnNumber) : json(), line);
            ++turnNumber;
        } else if (inputExhausted()) {
            break;
        } else {
            readInput(-1);
        }
    }
    runSteps(interactive.value("eof", json::array()), std::string());
}

} // namespace

int main(int argc, char **argv)
{
    // The start entry is stamped with the moment the process began to run its
    // own code, before it reads its script.
    const long long startedUs = nowUs();
    const Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.version) {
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
    appendLog(call, json{{"argv", options.args}, {"cwd", haveCwd ? cwd : ""}, {"env", env}, {"atUs", startedUs}});

    const bool interactive = options.inputFormat == "stream-json";
    partialMessages = options.partialMessages;
    if (partialMessages && options.outputFormat != "stream-json") {
        writeAll(2, "Error: --include-partial-messages requires --print and --output-format=stream-json.\n");
        return 1;
    }
    permissions.skip = options.skipPermissions;
    permissions.promptTool = options.promptToolStdio;
    permissions.channel = interactive;
    permissions.mode = options.permissionMode;
    permissions.rules = options.allowedTools;

    if (!interactive && !options.prompt && options.sentenceValue) {
        const auto &[value, option] = *options.sentenceValue;
        writeAll(2, "\"" + value + "\" was read as a value of " + option + ", not as a prompt · put a prompt before " +
                        option +
                        " or after --\nClaude Code stopped before granting tools · for a tool list, use one value, "
                        "such as " +
                        option + " \"Read,Grep\"\n");
        return 1;
    }

    if (interactive) {
        runInteractive(run);
        return 0;
    }
    // Without the channel, standard input is not read.
    incoming.ended = true;
    if (options.outputFormat == "json") {
        if (run.contains("json"))
            runSteps(run["json"], options.prompt.value_or(std::string()));
        else
            writeAll(1, jsonSample);
        return 0;
    }
    if (run.contains("oneShot"))
        runSteps(run["oneShot"], options.prompt.value_or(std::string()));
    else
        printLine(resultEvent("ok"));
    return 0;
}
