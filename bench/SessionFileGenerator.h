#pragma once

// Writes synthetic Claude session files shaped like real ones: user prompts
// (some with pasted screenshots stored inline as base64), assistant turns with
// signed thinking blocks, tool uses and their results (Edit results carry
// oldString/newString and the whole original file), progress and system lines,
// and now and then a line that is not JSON.

#include <QByteArray>
#include <QIODevice>

#include <cstdint>
#include <string>

class SessionFileGenerator
{
public:
    struct Stats
    {
        qint64 bytes = 0;
        qint64 lines = 0;
        qint64 images = 0;
        qint64 imageBytes = 0;
        qint64 thinkingBlocks = 0;
        qint64 edits = 0;
        qint64 nonJsonLines = 0;
        qint64 largestLine = 0;
    };

    explicit SessionFileGenerator(uint64_t seed) : _state(seed ? seed : 1) {}

    // Appends whole turns to out until at least targetBytes were written.
    Stats write(QIODevice &out, qint64 targetBytes)
    {
        Stats stats;
        std::string buffer;
        const auto put = [&](const std::string &line) {
            buffer += line;
            buffer += '\n';
            ++stats.lines;
            stats.bytes += qint64(line.size()) + 1;
            stats.largestLine = std::max<qint64>(stats.largestLine, qint64(line.size()));
            if (buffer.size() > (4u << 20)) {
                out.write(buffer.data(), qint64(buffer.size()));
                buffer.clear();
            }
        };
        put(R"({"type":"file-history-snapshot","messageId":")" + uuid() + R"(","snapshot":{"trackedFileBackups":{},"timestamp":"2026-02-10T21:11:56.906Z"},"isSnapshotUpdate":false})");
        while (stats.bytes < targetBytes)
            turn(put, stats);
        out.write(buffer.data(), qint64(buffer.size()));
        return stats;
    }

    // A small session for the session list: a few opening lines and a couple of turns.
    QByteArray smallSession()
    {
        QByteArray content;
        Stats stats;
        const auto put = [&](const std::string &line) {
            content.append(line.data(), qsizetype(line.size()));
            content.append('\n');
        };
        put(R"({"type":"file-history-snapshot","messageId":")" + uuid() + R"(","snapshot":{"trackedFileBackups":{},"timestamp":"2026-02-10T21:11:56.906Z"},"isSnapshotUpdate":false})");
        put(progress());
        put(progress());
        const int turns = 1 + int(next() % 3);
        for (int i = 0; i < turns; ++i)
            turn(put, stats);
        return content;
    }

    // One user entry holding the result of a command that printed about
    // outputBytes of text (with line breaks, quotes, terminal colours and
    // non-ASCII characters, as a build or a test run prints them).
    std::string longToolResult(size_t outputBytes)
    {
        std::string output;
        output.reserve(outputBytes + 4096);
        while (output.size() < outputBytes) {
            output += (next() % 7 == 0 ? "\x1b[32m✓\x1b[0m " : "  ") + sentence(4 + int(next() % 10));
            if (next() % 5 == 0)
                output += " \"" + word() + "\"";
            output += "\n";
        }
        const std::string toolId = "toolu_" + base64(24);
        return entry("user", R"({"role":"user","content":[{"tool_use_id":")" + toolId
                                 + R"(","type":"tool_result","content":"Output too large to include.","is_error":false}]})",
                     R"("toolUseResult":{"stdout":)" + quoted(output) + R"(,"stderr":"","interrupted":false,"isImage":false})");
    }

private:
    template<typename Put>
    void turn(Put &put, Stats &stats)
    {
        // The prompt, sometimes with a screenshot.
        const std::string prompt = sentence(6 + int(next() % 30));
        if (next() % 5 == 0) {
            const size_t imageChars = 50 * 1024 + size_t(next() % (350 * 1024));
            ++stats.images;
            stats.imageBytes += qint64(imageChars);
            put(entry("user", R"({"role":"user","content":[{"type":"text","text":)" + quoted(prompt)
                                   + R"(},{"type":"image","source":{"type":"base64","media_type":"image/png","data":")"
                                   + base64(imageChars) + R"("}}]})"));
        } else {
            put(entry("user", R"({"role":"user","content":)" + quoted(prompt) + "}"));
        }
        put(progress());

        const int steps = 1 + int(next() % 4);
        for (int step = 0; step < steps; ++step) {
            ++stats.thinkingBlocks;
            put(assistant(R"([{"type":"thinking","thinking":)" + quoted(sentence(30 + int(next() % 200)))
                           + R"(,"signature":")" + base64(300 + size_t(next() % 900)) + R"("}])"));
            const std::string toolId = "toolu_" + base64(24);
            const std::string file = "/home/dev/project/src/" + word() + "_" + word() + ".ts";
            switch (next() % 3) {
            case 0: { // Edit
                ++stats.edits;
                const std::string original = code(60 + int(next() % 600));
                const std::string oldString = code(2 + int(next() % 20));
                const std::string newString = code(2 + int(next() % 25));
                put(assistant(R"([{"type":"tool_use","id":")" + toolId + R"(","name":"Edit","input":{"file_path":)"
                               + quoted(file) + R"(,"old_string":)" + quoted(oldString) + R"(,"new_string":)"
                               + quoted(newString) + "}}]"));
                put(entry("user", R"({"role":"user","content":[{"tool_use_id":")" + toolId
                                       + R"(","type":"tool_result","content":)"
                                       + quoted("The file " + file + " has been updated.") + "}]}",
                           R"("toolUseResult":{"filePath":)" + quoted(file) + R"(,"oldString":)" + quoted(oldString)
                               + R"(,"newString":)" + quoted(newString) + R"(,"originalFile":)" + quoted(original)
                               + R"(,"structuredPatch":[{"oldStart":)" + std::to_string(next() % 400)
                               + R"(,"oldLines":3,"newStart":12,"newLines":4,"lines":[)" + quoted(" " + line())
                               + "," + quoted("-" + line()) + "," + quoted("+" + line()) + R"(]}],"userModified":false,"replaceAll":false})"));
                break;
            }
            case 1: { // Read
                const std::string content = code(40 + int(next() % 500));
                put(assistant(R"([{"type":"tool_use","id":")" + toolId + R"(","name":"Read","input":{"file_path":)"
                               + quoted(file) + "}}]"));
                put(entry("user", R"({"role":"user","content":[{"tool_use_id":")" + toolId
                                       + R"(","type":"tool_result","content":)" + quoted(content) + "}]}",
                           R"("toolUseResult":{"type":"text","file":{"filePath":)" + quoted(file) + R"(,"content":)"
                               + quoted(content) + R"(,"numLines":)" + std::to_string(next() % 900)
                               + R"(,"startLine":1,"totalLines":)" + std::to_string(next() % 900) + "}}"));
                break;
            }
            default: { // Bash, with terminal colours
                std::string output;
                const int lines = 5 + int(next() % 120);
                for (int i = 0; i < lines; ++i)
                    output += (i % 7 == 0 ? "\x1b[32m✓\x1b[0m " : "  ") + sentence(4 + int(next() % 10)) + "\n";
                put(assistant(R"([{"type":"tool_use","id":")" + toolId
                               + R"(","name":"Bash","input":{"command":"npm test","description":"Run the tests"}}])"));
                put(entry("user", R"({"role":"user","content":[{"tool_use_id":")" + toolId
                                       + R"(","type":"tool_result","content":)" + quoted(output)
                                       + R"(,"is_error":false}]})",
                           R"("toolUseResult":{"stdout":)" + quoted(output)
                               + R"(,"stderr":"","interrupted":false,"isImage":false})"));
                break;
            }
            }
        }
        put(assistant(R"([{"type":"text","text":)" + quoted(sentence(20 + int(next() % 150))) + "}]"));
        if (next() % 4 == 0)
            put(R"({"parentUuid":")" + uuid() + R"(","type":"system","subtype":"stop_hook_summary","hookCount":1,"hookInfos":[{"command":"~/.claude/hooks/notify.sh"}],"hookErrors":[],"preventedContinuation":false,"level":"suggestion","timestamp":"2026-02-10T21:12:14.503Z","uuid":")" + uuid() + R"("})");
        if (next() % 40 == 0) {
            ++stats.nonJsonLines;
            put("[hook] " + sentence(8));
        }
    }

    std::string entry(const char *type, const std::string &message, const std::string &extra = {})
    {
        std::string line = R"({"parentUuid":")" + uuid()
                           + R"(","isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":"55604662-cf2a-4331-851a-ec234028f8ca","version":"2.1.38","gitBranch":"main","type":")"
                           + type + R"(","message":)" + message;
        if (!extra.empty())
            line += "," + extra;
        line += R"(,"uuid":")" + uuid() + R"(","timestamp":"2026-02-10T21:11:56.846Z"})";
        return line;
    }

    std::string assistant(const std::string &content)
    {
        return R"({"parentUuid":")" + uuid()
               + R"(","isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":"55604662-cf2a-4331-851a-ec234028f8ca","version":"2.1.38","gitBranch":"main","message":{"model":"claude-opus-4-6","id":"msg_)"
               + base64(24) + R"(","type":"message","role":"assistant","content":)" + content
               + R"(,"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":3,"cache_creation_input_tokens":)"
               + std::to_string(next() % 20000) + R"(,"cache_read_input_tokens":)" + std::to_string(next() % 90000)
               + R"(,"output_tokens":13,"service_tier":"standard"}},"requestId":"req_)" + base64(24)
               + R"(","type":"assistant","uuid":")" + uuid() + R"(","timestamp":"2026-02-10T21:11:59.186Z"})";
    }

    std::string progress()
    {
        return R"({"parentUuid":")" + uuid()
               + R"(","isSidechain":false,"type":"progress","data":{"type":"hook_progress","hookEvent":"PostToolUse","hookName":"PostToolUse:Edit","command":"~/.claude/hooks/format.sh"},"toolUseID":")"
               + uuid() + R"(","timestamp":"2026-02-10T21:11:52.438Z","uuid":")" + uuid() + R"("})";
    }

    uint64_t next()
    {
        // xorshift64*: fast and the same on every machine.
        _state ^= _state >> 12;
        _state ^= _state << 25;
        _state ^= _state >> 27;
        return _state * 0x2545F4914F6CDD1DULL;
    }

    std::string base64(size_t length)
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text(length, 'A');
        uint64_t bits = 0;
        for (size_t i = 0; i < length; ++i) {
            if (i % 10 == 0)
                bits = next();
            text[i] = alphabet[bits & 63];
            bits >>= 6;
        }
        return text;
    }

    std::string uuid()
    {
        static const char hex[] = "0123456789abcdef";
        std::string id = "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx";
        uint64_t bits = next();
        for (size_t i = 0, used = 0; i < id.size(); ++i) {
            if (id[i] != 'x')
                continue;
            if (used++ == 16)
                bits = next();
            id[i] = hex[bits & 15];
            bits >>= 4;
        }
        return id;
    }

    std::string word()
    {
        static const char *const words[] = {"the", "server", "config", "user", "login", "session", "token", "build",
                                            "test", "render", "value", "cache", "index", "parse", "error", "result",
                                            "mise à jour", "données", "naïve", "日本語", "проверка", "ok", "file", "path"};
        return words[next() % (sizeof(words) / sizeof(words[0]))];
    }

    std::string sentence(int words)
    {
        std::string text;
        for (int i = 0; i < words; ++i) {
            if (i)
                text += ' ';
            text += word();
        }
        return text + ".";
    }

    std::string line()
    {
        switch (next() % 5) {
        case 0: return "  const " + word() + " = await fetch(\"/api/" + word() + "\");";
        case 1: return "\tif (!" + word() + ") { throw new Error('" + sentence(3) + "'); }";
        case 2: return "  // " + sentence(6);
        case 3: return "  return path.replace(/\\\\/g, \"/\");";
        default: return "}";
        }
    }

    std::string code(int lines)
    {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += line() + "\n";
        return text;
    }

    // A JSON string, escaped the way claude writes it.
    static std::string quoted(const std::string &text)
    {
        std::string out;
        out.reserve(text.size() + 16);
        out += '"';
        for (const char c : text) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[(c >> 4) & 15];
                    out += hex[c & 15];
                } else {
                    out += c;
                }
            }
        }
        out += '"';
        return out;
    }

    uint64_t _state;
};
