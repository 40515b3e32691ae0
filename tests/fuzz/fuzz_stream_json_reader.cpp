// The reader of claude's output: bytes from the pipe, cut anywhere, into
// lines, and lines into the answer of a run.
// - the lines do not depend on how the output was cut into reads;
// - they hold every character of the output: each valid UTF-8 character is
//   kept, nothing is added, invalid bytes become U+FFFD;
// - the answer is the text of the last result event, or else the text blocks
//   of the assistant events, every character of it.
//
// Input: one byte n, then n two-byte offsets where reads end, then the output.
#include "claude/OutputLineReader.h"
#include "claude/StreamEventReader.h"

#include "support/FuzzCheck.h"
#include "support/ReferenceJson.h"

#include <algorithm>
#include <cstdint>
#include <optional>

using ReferenceJson::Value;

namespace {

// Lines end at LF, CR or CRLF; a last line without a break counts when not empty.
std::vector<std::u16string> splitLines(const std::u16string &text)
{
    std::vector<std::u16string> lines;
    std::u16string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\n' || c == u'\r') {
            lines.push_back(std::exchange(current, {}));
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        lines.push_back(current);
    return lines;
}

std::u16string withoutReplacements(std::u16string text)
{
    std::erase(text, u'\uFFFD');
    return text;
}

size_t replacements(const std::u16string &text)
{
    return size_t(std::count(text.begin(), text.end(), u'\uFFFD'));
}

bool isBlank(const std::u16string &text)
{
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return QChar(c).isSpace(); });
}

QStringList readAll(const std::vector<std::string_view> &reads)
{
    OutputLineReader reader;
    QStringList lines;
    for (const std::string_view read : reads)
        lines += reader.feed(QByteArrayView(read.data(), qsizetype(read.size())));
    lines += reader.finish();
    return lines;
}

// What the answer of a run printing lines must be, when the reference can
// tell. A lone surrogate escape reads as U+FFFD.
struct Expected
{
    std::optional<std::u16string> result;
    std::u16string texts;
    QStringList deniedTools;
};

void expect(const Value &event, Expected &expected)
{
    const Value *type = event.find(u"type");
    if (type && type->isString(u"result")) {
        if (const Value *result = event.find(u"result"); result && result->isString())
            expected.result = ReferenceJson::withoutLoneSurrogates(result->text);
        if (const Value *denials = event.find(u"permission_denials"); denials && denials->isArray()) {
            for (const Value &denial : denials->items) {
                const Value *tool = denial.isObject() ? denial.find(u"tool_name") : nullptr;
                const QString name = tool && tool->isString()
                                         ? ReferenceJson::toQString(ReferenceJson::withoutLoneSurrogates(tool->text))
                                         : QString();
                if (!name.isEmpty() && !expected.deniedTools.contains(name))
                    expected.deniedTools << name;
            }
        }
    } else if (type && type->isString(u"assistant")) {
        const Value *message = event.find(u"message");
        const Value *content = message && message->isObject() ? message->find(u"content") : nullptr;
        if (!content || !content->isArray())
            return;
        for (const Value &block : content->items) {
            if (!block.isObject() || !block.find(u"type") || !block.find(u"type")->isString(u"text"))
                continue;
            const Value *text = block.find(u"text");
            if (text && text->isString() && !isBlank(text->text))
                expected.texts += ReferenceJson::withoutLoneSurrogates(text->text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cuts = std::min<size_t>(data[0] & 31, (size - 1) / 2);
    const std::string_view output(reinterpret_cast<const char *>(data) + 1 + 2 * cuts, size - 1 - 2 * cuts);
    std::vector<size_t> ends;
    for (size_t k = 0; k < cuts; ++k)
        ends.push_back((size_t(data[1 + 2 * k]) | size_t(data[2 + 2 * k]) << 8) % (output.size() + 1));
    std::sort(ends.begin(), ends.end());
    ends.push_back(output.size());

    std::vector<std::string_view> cut;
    size_t start = 0;
    for (const size_t end : ends) {
        cut.push_back(output.substr(start, end - start));
        start = end;
    }
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < output.size(); ++i)
        bytes.push_back(output.substr(i, 1));

    const QStringList lines = readAll({output});
    FUZZ_CHECK(readAll(cut) == lines, "the lines do not depend on where the reads end");
    FUZZ_CHECK(readAll(bytes) == lines, "the lines are the same when every byte comes alone");

    size_t invalidBytes = 0;
    const std::u16string decoded = ReferenceJson::decodeUtf8(output, &invalidBytes);
    const std::vector<std::u16string> expectedLines = splitLines(decoded);
    FUZZ_CHECK(size_t(lines.size()) == expectedLines.size(), "one line for each line break");
    size_t replaced = 0;
    for (size_t i = 0; i < expectedLines.size(); ++i) {
        const std::u16string line = ReferenceJson::units(lines[qsizetype(i)]);
        FUZZ_CHECK(withoutReplacements(line) == withoutReplacements(expectedLines[i]),
                   "every character of the output is read, and nothing is added");
        replaced += replacements(line);
    }
    const size_t expectedReplaced = replacements(decoded);
    FUZZ_CHECK(replaced >= expectedReplaced && replaced <= expectedReplaced + invalidBytes,
               "invalid bytes read as U+FFFD, at most one for each");

    StreamEventReader reader;
    Expected expected;
    bool known = true;
    for (const QString &line : lines) {
        reader.readLine(line);
        const QByteArray utf8 = line.toUtf8();
        const ReferenceJson::Parsed parsed = ReferenceJson::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
        if (parsed.value && !parsed.duplicateNames)
            expect(*parsed.value, expected);
        // What claude's reader makes of these is its own choice: a line that
        // breaks off after the start of an object (it reads what came before),
        // a repeated member, a nesting deeper than the reference reads, a
        // byte-order mark before the line.
        else if (!parsed.value ? QStringView(line).trimmed().startsWith(QLatin1Char('{')) || utf8.startsWith("\xEF\xBB\xBF")
                               : parsed.duplicateNames)
            known = false;
    }
    if (known) {
        const std::u16string answer = expected.result ? *expected.result : expected.texts;
        FUZZ_CHECK(ReferenceJson::units(reader.answer()) == answer, "the answer keeps every character of the events");
        FUZZ_CHECK(reader.hasAnswer() == !isBlank(answer), "an answer of white space is no answer");
        FUZZ_CHECK(reader.deniedTools() == expected.deniedTools, "each refused tool is named once, in order");
    }
    return 0;
}
