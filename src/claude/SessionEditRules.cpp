#include "claude/SessionEditRules.h"

namespace SessionEdit {

Key identifyKey(const char *k, size_t n)
{
    const auto is = [k, n](const char *name) { return std::memcmp(k, name, n) == 0; };
    switch (n) {
    case 4:
        if (is("type"))
            return Key::Type;
        if (is("data"))
            return Key::Data;
        if (is("text"))
            return Key::Text;
        break;
    case 6:
        if (is("source"))
            return Key::Source;
        if (is("base64"))
            return Key::Base64;
        break;
    case 7:
        if (is("message"))
            return Key::Message;
        if (is("content"))
            return Key::Content;
        break;
    case 9:
        if (is("signature"))
            return Key::Signature;
        if (is("newString"))
            return Key::NewString;
        if (is("oldString"))
            return Key::OldString;
        break;
    case 13:
        if (is("toolUseResult"))
            return Key::ToolUseResult;
        break;
    default:
        break;
    }
    return Key::Other;
}

bool PromptRules::closeObject(Role role, Members &members, Value &)
{
    switch (role) {
    case Role::FirstBlock:
        if (members.text.kind == Kind::String)
            _pending = Span{members.text.outStart, members.text.outEnd};
        break;
    case Role::Message:
        if (members.content.kind == Kind::String)
            _pending = Span{members.content.outStart, members.content.outEnd};
        break;
    case Role::Top:
        if (members.message == Kind::Object && isString(members.type, "user"))
            prompt = _pending;
        break;
    default:
        break;
    }
    return true;
}

bool PruneRules::closeObject(Role role, Members &members, Value &)
{
    switch (role) {
    case Role::ToolUseResult:
        for (const Value *copy : {&members.newString, &members.oldString}) {
            if (isNonEmptyString(*copy)) {
                blank(*copy);
                ++editCopiesBlanked;
            }
        }
        break;
    case Role::Block:
        if (isString(members.type, "thinking")) {
            _pendingThinking = true;
            if (isNonEmptyString(members.signature))
                _signatures.push_back({members.signature.outStart, members.signature.outEnd});
        }
        break;
    case Role::Top:
        if (members.message == Kind::Object && isString(members.type, "assistant")) {
            hasThinkingBlock = _pendingThinking;
            if (_blankSignatures) {
                _blanks.insert(_blanks.end(), _signatures.begin(), _signatures.end());
                signaturesBlanked += int(_signatures.size());
            }
        }
        break;
    default:
        break;
    }
    return true;
}

bool StubRules::isAttachment(const Value &value) const
{
    if (value.kind != Kind::String || value.writtenLength() - 2 <= size_t(attachmentChars))
        return false;
    if (value.plain)
        return true;
    const char *start = _out.data() + value.outStart + 1;
    return JsonBytes::writtenUtf16Length(start, _out.data() + value.outEnd - 1) > attachmentChars;
}

bool StubRules::closeObject(Role, Members &members, Value &value)
{
    value.marked = members.dataIsAttachment;
    bool ok = true;
    if (members.sourceIsAttachment)
        ok = replaceWithNote(members, value);
    else if (isAttachment(members.base64))
        blank(members.base64);
    _members.resize(members.first);
    return ok;
}

// The text form of an attachment's "type", for its note.
QString StubRules::attachmentKind(const Value &type) const
{
    if (type.kind == Kind::None || type.kind == Kind::Null)
        return QStringLiteral("file");
    const std::string_view written(_out.data() + type.outStart, type.writtenLength());
    if (type.kind == Kind::String)
        return JsonBytes::decodeJsonString(written.substr(1, written.size() - 2));
    return QString::fromUtf8(written.data(), qsizetype(written.size()));
}

// The attachment is written again without its "source", as a text block
// holding a short note: "type" becomes "text" in its place, "text" holds the
// note (last, unless the object had one). The other members are copied from
// the input once more, so that nothing inside them is edited.
bool StubRules::replaceWithNote(const Members &members, Value &value)
{
    const QString note = QLatin1Char('[') + attachmentKind(members.type) + QStringLiteral(" attachment removed to save space]");
    _rebuilt.clear();
    _rebuilt.put('{');
    bool any = false;
    bool hadText = false;
    bool hadType = false;
    std::vector<JsonCopy::KeyRecord> keys;
    PlainCopyRules plain;
    for (size_t i = members.first; i < _members.size(); ++i) {
        const Member &member = _members[i];
        if (member.key == Key::Source)
            continue;
        if (any)
            _rebuilt.put(',');
        any = true;
        _rebuilt.append(_out.data() + member.keyStart - 1, member.keyLength + 2);
        _rebuilt.put(':');
        if (member.key == Key::Type) {
            hadType = true;
            _rebuilt.append("\"text\"", 6);
        } else if (member.key == Key::Text) {
            hadText = true;
            JsonBytes::writeJsonString(note, _rebuilt);
        } else {
            JsonLineCopier<PlainCopyRules> copier(member.valueIn, _inputEnd, _rebuilt, keys, plain);
            Value copied;
            if (!copier.copyFirstValue(PlainCopyRules::topRole, copied))
                return false;
        }
    }
    if (!hadType) {
        if (any)
            _rebuilt.put(',');
        _rebuilt.append("\"type\":\"text\"", 13);
        any = true;
    }
    if (!hadText) {
        if (any)
            _rebuilt.put(',');
        _rebuilt.append("\"text\":", 7);
        JsonBytes::writeJsonString(note, _rebuilt);
    }
    _rebuilt.put('}');

    // Whatever was to be emptied inside the object went with it.
    std::erase_if(_blanks, [&](const Span &blank) { return blank.start >= value.outStart; });
    _out.truncate(value.outStart);
    _out.append(_rebuilt.view());
    value.outEnd = _out.size();
    replaced = true;
    return true;
}

} // namespace SessionEdit
