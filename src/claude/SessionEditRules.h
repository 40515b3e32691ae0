#pragma once

#include "claude/JsonLineCopier.h"

#include <QString>

#include <optional>
#include <vector>

// The edits that pruning, stubbing and reading the first prompt make to one
// line of a Claude session file, as rules for JsonLineCopier. Each set of rules
// watches the copy of one line and records what it finds; edits that empty a
// string are recorded as spans of the output, applied once the line is whole.
namespace SessionEdit {

// The place of an object or array in a session entry, as far as the edits care.
enum class Role : uint8_t {
    None,
    Top,           // the entry itself
    Message,       // the entry's "message" object
    Content,       // the message's "content" array
    Block,         // an object in that array
    FirstBlock,    // the first element of that array, when an object
    ToolUseResult, // an object under a "toolUseResult" member, at any depth
};

enum class Key : uint8_t { Other, Type, Message, Content, Signature, ToolUseResult, NewString, OldString, Source, Data, Base64, Text };

Key identifyKey(const char *name, size_t length);

// Bytes of the output, end excluded.
struct Span
{
    size_t start;
    size_t end;
};

// What the rules share: the output being written and the strings to be emptied.
class RulesBase
{
public:
    using Role = SessionEdit::Role;
    using Key = SessionEdit::Key;
    using Value = JsonCopy::Value;
    using Kind = JsonCopy::Kind;
    static constexpr Role topRole = Role::Top;

    RulesBase(ByteSink &out, std::vector<Span> &blanks) : _out(out), _blanks(blanks) {}

    Key key(const char *name, size_t length) const { return identifyKey(name, length); }

protected:
    bool isString(const Value &value, std::string_view text) const
    {
        return value.kind == Kind::String && value.writtenLength() == text.size() + 2
               && std::memcmp(_out.data() + value.outStart + 1, text.data(), text.size()) == 0;
    }
    static bool isNonEmptyString(const Value &value) { return value.kind == Kind::String && value.writtenLength() > 2; }
    void blank(const Value &value) { _blanks.push_back({value.outStart, value.outEnd}); }

    ByteSink &_out;
    std::vector<Span> &_blanks;
};

// Finds the prompt of a user entry: the message's content when it is a
// string, otherwise the text of its first block.
class PromptRules : public RulesBase
{
public:
    using RulesBase::RulesBase;

    struct Members
    {
        Value type;
        Value text;
        Value content;
        Kind message = Kind::None;
    };

    Role childRole(Role parent, Key key) const
    {
        if (parent == Role::Top && key == Key::Message)
            return Role::Message;
        if (parent == Role::Message && key == Key::Content)
            return Role::Content;
        return Role::None;
    }
    static Role elementRole(Role parent, bool first)
    {
        return parent == Role::Content && first ? Role::FirstBlock : Role::None;
    }
    void openObject(Members &) const {}
    void noteMember(Members &members, Key key, size_t, size_t, const Value &child)
    {
        switch (key) {
        case Key::Type: members.type = child; break;
        case Key::Message: members.message = child.kind; break;
        case Key::Content: members.content = child; break;
        case Key::Text: members.text = child; break;
        default: break;
        }
    }
    bool closeObject(Role role, Members &members, Value &value);

    // The prompt as written, quotes included.
    std::optional<Span> prompt;

private:
    std::optional<Span> _pending;
};

// Finds thinking blocks of assistant entries and, when asked, blanks their
// signatures and the copies of edited text that tool results repeat.
class PruneRules : public RulesBase
{
public:
    PruneRules(ByteSink &out, std::vector<Span> &blanks, std::vector<Span> &signatures, bool blankSignatures,
               bool blankEditCopies)
        : RulesBase(out, blanks), _signatures(signatures), _blankSignatures(blankSignatures),
          _blankEditCopies(blankEditCopies)
    {
    }

    struct Members
    {
        Value type;
        Value signature;
        Value newString;
        Value oldString;
        Kind message = Kind::None;
    };

    Role childRole(Role parent, Key key) const
    {
        if (key == Key::ToolUseResult && _blankEditCopies)
            return Role::ToolUseResult;
        if (parent == Role::Top && key == Key::Message)
            return Role::Message;
        if (parent == Role::Message && key == Key::Content)
            return Role::Content;
        return Role::None;
    }
    static Role elementRole(Role parent, bool) { return parent == Role::Content ? Role::Block : Role::None; }
    void openObject(Members &) const {}
    void noteMember(Members &members, Key key, size_t, size_t, const Value &child)
    {
        switch (key) {
        case Key::Type: members.type = child; break;
        case Key::Message: members.message = child.kind; break;
        case Key::Signature: members.signature = child; break;
        case Key::NewString: members.newString = child; break;
        case Key::OldString: members.oldString = child; break;
        default: break;
        }
    }
    bool closeObject(Role role, Members &members, Value &value);

    bool hasThinkingBlock = false;
    int signaturesBlanked = 0;
    int editCopiesBlanked = 0;

private:
    std::vector<Span> &_signatures; // of thinking blocks, until the entry is known
    bool _blankSignatures;
    bool _blankEditCopies;
    bool _pendingThinking = false;
};

// Replaces large attachments: an object whose "source" holds a long "data"
// string becomes a text block with a short note, and a long "base64" string
// is emptied. Nothing inside a replaced object is looked at any further.
class StubRules : public RulesBase
{
public:
    // Strings of more characters than this count as attachments.
    static constexpr qsizetype attachmentChars = 1024;

    struct Member
    {
        Key key;
        size_t keyStart; // the name as written, without quotes
        size_t keyLength;
        const char *valueIn;
    };

    StubRules(ByteSink &out, std::vector<Span> &blanks, std::vector<Member> &members, ByteSink &rebuilt,
              const char *inputEnd)
        : RulesBase(out, blanks), _members(members), _rebuilt(rebuilt), _inputEnd(inputEnd)
    {
    }

    struct Members
    {
        Value type;
        Value base64;
        size_t first = 0; // this object's members in _members from here on
        bool sourceIsAttachment = false;
        bool dataIsAttachment = false;
    };

    static Role childRole(Role, Key) { return Role::None; }
    static Role elementRole(Role, bool) { return Role::None; }
    void openObject(Members &members) const { members.first = _members.size(); }
    void noteMember(Members &members, Key key, size_t keyStart, size_t keyLength, const Value &child)
    {
        _members.push_back({key, keyStart, keyLength, child.in});
        switch (key) {
        case Key::Type: members.type = child; break;
        case Key::Base64: members.base64 = child; break;
        case Key::Source: members.sourceIsAttachment = child.kind == Kind::Object && child.marked; break;
        case Key::Data: members.dataIsAttachment = isAttachment(child); break;
        default: break;
        }
    }
    bool closeObject(Role role, Members &members, Value &value);

    bool replaced = false;

private:
    bool isAttachment(const Value &value) const;
    QString attachmentKind(const Value &type) const;
    bool replaceWithNote(const Members &members, Value &value);

    std::vector<Member> &_members;
    ByteSink &_rebuilt;
    const char *_inputEnd;
};

} // namespace SessionEdit
