// The editor of session-file lines, held against a plain reader of JSON:
// - a line decodes exactly when it is one JSON value, without a repeated
//   member name and no deeper than the limit;
// - what it writes of a line is that value again, in the compact form claude
//   writes, changed only by the edits of the operation; a line already in that
//   form and without anything to edit comes out byte for byte;
// - pruning its own output changes nothing;
// - the prompt it reads is the text of the entry, every character of it.
#include "claude/JsonLineCopier.h"
#include "claude/SessionEditRules.h"
#include "claude/SessionLineEditor.h"

#include "support/FuzzCheck.h"
#include "support/ReferenceJson.h"

#include <cstdint>

using ReferenceJson::Value;

namespace {

const std::string_view kMark = "kept before the line";

// A string of more UTF-16 units than this is an attachment to stubbing.
constexpr size_t kAttachmentUnits = 1024;

// Compares the value pruning wrote with the one it read: equal, except for
// strings of the members it may empty, which are counted.
bool equalButPruned(const Value &in, const Value &out, int &blanked, bool mayBlank)
{
    if (in.kind != out.kind)
        return false;
    if (in.isObject()) {
        if (in.members.size() != out.members.size())
            return false;
        for (size_t i = 0; i < in.members.size(); ++i) {
            const auto &[name, value] = in.members[i];
            const auto &[outName, outValue] = out.members[i];
            if (name != outName)
                return false;
            const bool emptiable = name == u"signature" || name == u"newString" || name == u"oldString";
            if (mayBlank && emptiable && value.isString() && !value.text.empty() && outValue.isString(u"")) {
                ++blanked;
                continue;
            }
            if (!equalButPruned(value, outValue, blanked, mayBlank))
                return false;
        }
        return true;
    }
    if (in.isArray()) {
        if (in.items.size() != out.items.size())
            return false;
        for (size_t i = 0; i < in.items.size(); ++i) {
            if (!equalButPruned(in.items[i], out.items[i], blanked, mayBlank))
                return false;
        }
        return true;
    }
    return in == out;
}

bool isAttachment(const Value *value)
{
    return value && value->isString() && value->text.size() > kAttachmentUnits;
}

// What stubbing makes of an object whose "source" holds a long "data": a text
// block with a note naming the object's type, its other members kept.
Value noteFor(const Value &object)
{
    std::u16string kind = u"file";
    if (const Value *type = object.find(u"type"); type && type->kind != Value::Kind::Null)
        kind = type->isString() ? type->text : ReferenceJson::units(QString::fromUtf8(ReferenceJson::stringify(*type)));
    Value note;
    note.kind = Value::Kind::String;
    note.text = u"[" + kind + u" attachment removed to save space]";
    Value text;
    text.kind = Value::Kind::String;
    text.text = u"text";

    Value block;
    block.kind = Value::Kind::Object;
    bool hadType = false;
    bool hadText = false;
    for (const auto &[name, value] : object.members) {
        if (name == u"source")
            continue;
        if (name == u"type") {
            hadType = true;
            block.members.push_back({name, text});
        } else if (name == u"text") {
            hadText = true;
            block.members.push_back({name, note});
        } else {
            block.members.push_back({name, value});
        }
    }
    if (!hadType)
        block.members.push_back({u"type", text});
    if (!hadText)
        block.members.push_back({u"text", note});
    return block;
}

// The value stubbing must write for in; counts what it replaced or emptied.
Value stubbed(const Value &in, int &edits)
{
    if (in.isObject()) {
        const Value *source = in.find(u"source");
        if (source && source->isObject() && isAttachment(source->find(u"data"))) {
            ++edits;
            return noteFor(in);
        }
        Value out = in;
        for (auto &[name, value] : out.members) {
            if (name == u"base64" && isAttachment(&value)) {
                value.text.clear();
                ++edits;
            } else {
                value = stubbed(value, edits);
            }
        }
        return out;
    }
    if (in.isArray()) {
        Value out = in;
        for (Value &item : out.items)
            item = stubbed(item, edits);
        return out;
    }
    return in;
}

// The prompt of a user entry: the message's content when it is a string,
// else the text of its first block.
std::optional<std::u16string> promptOf(const Value &entry)
{
    if (!entry.isObject() || !entry.find(u"type") || !entry.find(u"type")->isString(u"user"))
        return std::nullopt;
    const Value *message = entry.find(u"message");
    if (!message || !message->isObject())
        return std::nullopt;
    const Value *content = message->find(u"content");
    if (!content)
        return std::nullopt;
    if (content->isString())
        return content->text;
    if (content->isArray() && !content->items.empty() && content->items.front().isObject()) {
        const Value *text = content->items.front().find(u"text");
        if (text && text->isString())
            return text->text;
    }
    return std::nullopt;
}

std::string_view written(const ByteSink &out)
{
    return out.view().substr(kMark.size());
}

void checkPrune(SessionLineEditor &editor, std::string_view line, const ReferenceJson::Parsed &in, bool valid, bool blank)
{
    ByteSink out;
    out.append(kMark);
    const auto outcome = editor.prune(line, out, blank, blank);
    FUZZ_CHECK(outcome.decoded == valid, "prune decodes exactly the lines that are one JSON value");
    FUZZ_CHECK(out.view().substr(0, kMark.size()) == kMark, "prune appends to what the sink held");
    if (!valid) {
        FUZZ_CHECK(out.size() == kMark.size(), "a line that does not decode leaves the sink as it was");
        return;
    }
    const ReferenceJson::Parsed back = ReferenceJson::parse(written(out));
    FUZZ_CHECK(back.value && !back.duplicateNames, "what prune writes is JSON");
    FUZZ_CHECK(outcome.isObject == in.value->isObject(), "prune tells an object from other values");
    int blanked = 0;
    FUZZ_CHECK(equalButPruned(*in.value, *back.value, blanked, blank),
               "what prune writes is the line's value, but for emptied signatures and edit copies");
    FUZZ_CHECK(blanked == outcome.signaturesBlanked + outcome.editCopiesBlanked, "prune counts what it emptied");
    FUZZ_CHECK(written(out) == ReferenceJson::stringify(*back.value), "prune writes the compact form claude writes");
    if (blanked == 0)
        FUZZ_CHECK(written(out) == ReferenceJson::stringify(*in.value),
                   "a compact line with nothing to empty comes out byte for byte");

    ByteSink again;
    const auto second = editor.prune(written(out), again, blank, blank);
    FUZZ_CHECK(second.decoded && again.view() == written(out), "pruning a pruned line changes nothing");
    FUZZ_CHECK(second.signaturesBlanked == 0 && second.editCopiesBlanked == 0, "a pruned line has nothing left to empty");
}

void checkStub(SessionLineEditor &editor, std::string_view line, const ReferenceJson::Parsed &in, bool valid)
{
    ByteSink out;
    out.append(kMark);
    const auto outcome = editor.stub(line, out);
    FUZZ_CHECK(outcome.decoded == valid, "stub decodes exactly the lines that are one JSON value");
    if (!valid) {
        FUZZ_CHECK(out.view() == kMark, "a line that does not decode leaves the sink as it was");
        return;
    }
    int edits = 0;
    const Value expected = stubbed(*in.value, edits);
    FUZZ_CHECK(written(out) == ReferenceJson::stringify(expected),
               "stub writes the line's value in compact form, attachments replaced, every other character kept");
    FUZZ_CHECK(outcome.stubbed == (edits > 0), "stub tells whether it replaced anything");
    // A stubbed line may still change when stubbed again: what a replaced
    // object held beside its source (a long base64, say) is kept as it was.
}

void checkPrompt(SessionLineEditor &editor, std::string_view line, const ReferenceJson::Parsed &in, bool valid)
{
    ByteSink scratch;
    const auto outcome = editor.readPrompt(line, scratch);
    FUZZ_CHECK(outcome.decoded == valid, "the prompt reader decodes exactly the lines that are one JSON value");
    const std::optional<std::u16string> expected = valid ? promptOf(*in.value) : std::nullopt;
    FUZZ_CHECK(outcome.userPrompt.has_value() == expected.has_value(), "a user entry's prompt is found, and only that");
    if (expected)
        FUZZ_CHECK(ReferenceJson::units(*outcome.userPrompt) == *expected, "the prompt keeps every character of the entry");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const ReferenceJson::Parsed in = ReferenceJson::parse(line);
    const bool valid = in.value && !in.duplicateNames && in.depth <= JsonCopy::maxDepth;

    // One editor for every line, as a rewrite uses it: nothing of a line may
    // stay behind for the next.
    static SessionLineEditor editor;
    checkPrune(editor, line, in, valid, true);
    checkPrune(editor, line, in, valid, false);
    checkStub(editor, line, in, valid);
    checkPrompt(editor, line, in, valid);
    return 0;
}
