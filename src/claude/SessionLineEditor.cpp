#include "claude/SessionLineEditor.h"

#include <algorithm>
#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the byte scanners read words little-endian");

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Deeper lines are treated as not decoding, so the recursion stays on a small stack.
constexpr int kMaxDepth = 1024;

inline uint64_t load64(const char *p)
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Marks the bytes of word that are zero. Marks above a true mark may be false
// (borrows run upwards), so only the lowest mark is exact.
inline uint64_t zeroBytes(uint64_t word)
{
    return (word - kOnes) & ~word & kHighs;
}

// Marks the bytes that end a plain run inside a string: quote, backslash,
// control characters and the bytes of non-ASCII characters.
inline uint64_t stringStops(uint64_t word)
{
    return zeroBytes(word ^ (kOnes * '"')) | zeroBytes(word ^ (kOnes * '\\')) | ((word - kOnes * 0x20) & ~word & kHighs)
           | (word & kHighs);
}

// The first byte from p on that stringStops would mark, or end.
inline const char *findStringStop(const char *p, const char *end)
{
    while (end - p >= 8) {
        const uint64_t marks = stringStops(load64(p));
        if (marks)
            return p + (std::countr_zero(marks) >> 3);
        p += 8;
    }
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            return p;
        ++p;
    }
    return end;
}

// The length of the well-formed UTF-8 sequence at p (whose first byte is not
// ASCII), or 0. Overlong forms, surrogates and code points above U+10FFFF are
// not well-formed.
inline int utf8Sequence(const char *at, const char *end)
{
    const auto *p = reinterpret_cast<const unsigned char *>(at);
    const auto available = end - at;
    const unsigned c = p[0];
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return available >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c < 0xF0) {
        if (available < 3)
            return 0;
        const unsigned c1 = p[1];
        const bool second = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF) : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : (c1 & 0xC0) == 0x80;
        return second && (p[2] & 0xC0) == 0x80 ? 3 : 0;
    }
    if (c < 0xF5) {
        if (available < 4)
            return 0;
        const unsigned c1 = p[1];
        const bool second = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF) : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : (c1 & 0xC0) == 0x80;
        return second && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 ? 4 : 0;
    }
    return 0;
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool readHex4(const char *p, const char *end, unsigned &unit)
{
    if (end - p < 4)
        return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        if (digit < 0)
            return false;
        unit = unit * 16 + unsigned(digit);
    }
    return true;
}

inline void putUtf8(unsigned codePoint, ByteSink &out)
{
    char bytes[4];
    int n;
    if (codePoint < 0x80) {
        bytes[0] = char(codePoint);
        n = 1;
    } else if (codePoint < 0x800) {
        bytes[0] = char(0xC0 | (codePoint >> 6));
        bytes[1] = char(0x80 | (codePoint & 0x3F));
        n = 2;
    } else if (codePoint < 0x10000) {
        bytes[0] = char(0xE0 | (codePoint >> 12));
        bytes[1] = char(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[2] = char(0x80 | (codePoint & 0x3F));
        n = 3;
    } else {
        bytes[0] = char(0xF0 | (codePoint >> 18));
        bytes[1] = char(0x80 | ((codePoint >> 12) & 0x3F));
        bytes[2] = char(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[3] = char(0x80 | (codePoint & 0x3F));
        n = 4;
    }
    out.append(bytes, size_t(n));
}

// A UTF-16 code unit that JSON.stringify writes as an escape: control
// characters (short forms where they exist) and lone surrogates.
inline void putEscapedUnit(unsigned unit, ByteSink &out)
{
    switch (unit) {
    case '\b': out.append("\\b", 2); return;
    case '\t': out.append("\\t", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\f': out.append("\\f", 2); return;
    case '\r': out.append("\\r", 2); return;
    default: break;
    }
    static const char digits[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', digits[(unit >> 12) & 0xF], digits[(unit >> 8) & 0xF], digits[(unit >> 4) & 0xF],
                            digits[unit & 0xF]};
    out.append(escape, 6);
}

enum class Kind : uint8_t { None, String, Number, Object, Array, Literal, Null };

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

uint64_t keyHash(const char *k, size_t n)
{
    uint64_t first = 0;
    uint64_t last = 0;
    if (n >= 8) {
        first = load64(k);
        last = load64(k + n - 8);
    } else {
        std::memcpy(&first, k, n);
    }
    uint64_t h = first * 0x9E3779B97F4A7C15ULL ^ (last + n) * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 32);
}

// Number of UTF-16 code units of a string as written (quotes excluded).
qint64 writtenUtf16Length(const char *p, const char *end)
{
    qint64 units = 0;
    while (p < end) {
        if (end - p >= 8) {
            const uint64_t word = load64(p);
            if (!((word & kHighs) | zeroBytes(word ^ (kOnes * '\\')))) {
                units += 8;
                p += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            p += (end - p >= 2 && p[1] == 'u') ? 6 : 2;
            ++units;
        } else if (c < 0x80) {
            ++p;
            ++units;
        } else {
            const int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            p += n;
            units += n == 4 ? 2 : 1;
        }
    }
    return units;
}

} // namespace

struct SessionLineEditor::Scratch
{
    struct Span
    {
        size_t start;
        size_t end;
    };
    struct KeyRecord
    {
        uint64_t hash;
        size_t start;
        size_t length;
    };
    std::vector<Span> edits;             // string values to be written as ""
    std::vector<Span> pendingSignatures; // signatures of thinking blocks, until the entry is known
    std::vector<KeyRecord> keys;         // member names of the objects being read
};

namespace {

using Span = SessionLineEditor::Scratch::Span;

struct Value
{
    Kind kind = Kind::None;
    bool plain = false;            // a string without escapes or non-ASCII characters
    bool dataIsAttachment = false; // an object whose "data" is a long string
    size_t outStart = 0;           // the value as written, strings with their quotes
    size_t outEnd = 0;
    const char *in = nullptr; // where the value starts in the line

    size_t writtenLength() const { return outEnd - outStart; }
};

// What an object's close needs to know about its members.
struct Members
{
    Value type;
    Value signature;
    Value newString;
    Value oldString;
    Value text;
    Value content;
    Value base64;
    Kind message = Kind::None;
    bool sourceIsAttachment = false;
    bool dataIsAttachment = false;
};

class LineParser
{
public:
    LineParser(const char *begin, const char *end, SessionLineEditor::Mode mode, bool blankSignatures, bool blankEditCopies,
               ByteSink &out, SessionLineEditor::Scratch &scratch)
        : _p(begin), _end(end), _mode(mode), _blankSignatures(blankSignatures), _blankEditCopies(blankEditCopies),
          _out(out), _scratch(scratch)
    {
    }

    bool parseLine()
    {
        skipBlanks();
        const Role role = _p < _end && *_p == '{' ? Role::Top : Role::None;
        Value top;
        if (!parseValue(role, top))
            return false;
        skipBlanks();
        if (_p != _end)
            return false;
        topIsObject = top.kind == Kind::Object;
        return true;
    }

    bool topIsObject = false;
    bool hasThinkingBlock = false;
    bool rebuilt = false;
    int signatures = 0;
    int editCopies = 0;
    std::optional<Span> prompt; // string as written, quotes included

private:
    using Mode = SessionLineEditor::Mode;

    void skipBlanks()
    {
        while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\r' || *_p == '\n'))
            ++_p;
    }

    bool parseValue(Role role, Value &value)
    {
        if (_p >= _end)
            return false;
        value.in = _p;
        value.outStart = _out.size();
        switch (*_p) {
        case '{':
            return parseObject(role, value);
        case '[':
            return parseArray(role, value);
        case '"':
            value.kind = Kind::String;
            if (!parseString(value.plain))
                return false;
            break;
        case 't':
            value.kind = Kind::Literal;
            if (!parseWord("true", 4))
                return false;
            break;
        case 'f':
            value.kind = Kind::Literal;
            if (!parseWord("false", 5))
                return false;
            break;
        case 'n':
            value.kind = Kind::Null;
            if (!parseWord("null", 4))
                return false;
            break;
        default:
            value.kind = Kind::Number;
            if (!parseNumber())
                return false;
            break;
        }
        value.outEnd = _out.size();
        return true;
    }

    bool parseWord(const char *word, size_t length)
    {
        if (size_t(_end - _p) < length || std::memcmp(_p, word, length) != 0)
            return false;
        _out.append(word, length);
        _p += length;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Numbers are copied as they are spelled.
    bool parseNumber()
    {
        const char *start = _p;
        if (_p < _end && *_p == '-')
            ++_p;
        if (_p >= _end)
            return false;
        if (*_p == '0') {
            ++_p;
        } else if (*_p >= '1' && *_p <= '9') {
            while (_p < _end && isDigit(*_p))
                ++_p;
        } else {
            return false;
        }
        if (_p < _end && *_p == '.') {
            ++_p;
            if (_p >= _end || !isDigit(*_p))
                return false;
            while (_p < _end && isDigit(*_p))
                ++_p;
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-'))
                ++_p;
            if (_p >= _end || !isDigit(*_p))
                return false;
            while (_p < _end && isDigit(*_p))
                ++_p;
        }
        _out.append(start, size_t(_p - start));
        return true;
    }

    // Writes the string the way JSON.stringify would: only the quote, the
    // backslash, control characters and lone surrogates are escaped.
    bool parseString(bool &plain)
    {
        ++_p;
        _out.put('"');
        plain = true;
        const char *run = _p;
        for (;;) {
            _p = findStringStop(_p, _end);
            if (_p == _end)
                return false;
            const auto c = static_cast<unsigned char>(*_p);
            if (c == '"') {
                _out.append(run, size_t(_p - run));
                ++_p;
                _out.put('"');
                return true;
            }
            if (c == '\\') {
                plain = false;
                _out.append(run, size_t(_p - run));
                if (!parseEscape())
                    return false;
                run = _p;
                continue;
            }
            if (c < 0x20)
                return false;
            plain = false;
            do {
                const int n = utf8Sequence(_p, _end);
                if (!n)
                    return false;
                _p += n;
            } while (_p < _end && static_cast<unsigned char>(*_p) >= 0x80);
        }
    }

    bool parseEscape()
    {
        if (_end - _p < 2)
            return false;
        const char e = _p[1];
        switch (e) {
        case '"':
            _out.append("\\\"", 2);
            break;
        case '\\':
            _out.append("\\\\", 2);
            break;
        case '/':
            _out.put('/');
            break;
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            _out.put('\\');
            _out.put(e);
            break;
        case 'u': {
            unsigned unit;
            if (!readHex4(_p + 2, _end, unit))
                return false;
            _p += 6;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                unsigned low;
                if (_end - _p >= 6 && _p[0] == '\\' && _p[1] == 'u' && readHex4(_p + 2, _end, low) && low >= 0xDC00
                    && low <= 0xDFFF) {
                    _p += 6;
                    putUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), _out);
                } else {
                    putEscapedUnit(unit, _out);
                }
            } else if ((unit >= 0xDC00 && unit <= 0xDFFF) || unit < 0x20) {
                putEscapedUnit(unit, _out);
            } else if (unit == '"') {
                _out.append("\\\"", 2);
            } else if (unit == '\\') {
                _out.append("\\\\", 2);
            } else {
                putUtf8(unit, _out);
            }
            return true;
        }
        default:
            return false;
        }
        _p += 2;
        return true;
    }

    Role childRole(Role parent, Key key) const
    {
        if (_mode == Mode::Stub)
            return Role::None;
        if (key == Key::ToolUseResult && _mode == Mode::Prune && _blankEditCopies)
            return Role::ToolUseResult;
        if (parent == Role::Top && key == Key::Message)
            return Role::Message;
        if (parent == Role::Message && key == Key::Content)
            return Role::Content;
        return Role::None;
    }

    // False when the object already had a member of this name.
    bool noteKey(size_t firstKey, uint64_t &seen, size_t start, size_t length)
    {
        const char *name = _out.data() + start;
        const uint64_t hash = keyHash(name, length);
        const uint64_t bit = uint64_t(1) << (hash >> 58);
        if (seen & bit) {
            for (size_t i = firstKey; i < _scratch.keys.size(); ++i) {
                const auto &other = _scratch.keys[i];
                if (other.hash == hash && other.length == length
                    && std::memcmp(_out.data() + other.start, _out.data() + start, length) == 0)
                    return false;
            }
        }
        seen |= bit;
        _scratch.keys.push_back({hash, start, length});
        return true;
    }

    bool isString(const Value &value, std::string_view text) const
    {
        return value.kind == Kind::String && value.writtenLength() == text.size() + 2
               && std::memcmp(_out.data() + value.outStart + 1, text.data(), text.size()) == 0;
    }

    static bool isNonEmptyString(const Value &value) { return value.kind == Kind::String && value.writtenLength() > 2; }

    bool isAttachment(const Value &value) const
    {
        if (value.kind != Kind::String || value.writtenLength() - 2 <= size_t(SessionLineEditor::attachmentChars))
            return false;
        if (value.plain)
            return true;
        const char *start = _out.data() + value.outStart + 1;
        return writtenUtf16Length(start, _out.data() + value.outEnd - 1) > SessionLineEditor::attachmentChars;
    }

    bool parseObject(Role role, Value &value)
    {
        if (++_depth > kMaxDepth)
            return false;
        value.kind = Kind::Object;
        ++_p;
        _out.put('{');
        Members members;
        const size_t firstKey = _scratch.keys.size();
        uint64_t seen = 0;
        skipBlanks();
        if (_p < _end && *_p == '}') {
            ++_p;
        } else {
            for (;;) {
                if (_p >= _end || *_p != '"')
                    return false;
                const size_t keyStart = _out.size() + 1;
                bool plainKey;
                if (!parseString(plainKey))
                    return false;
                const size_t keyLength = _out.size() - 1 - keyStart;
                if (!noteKey(firstKey, seen, keyStart, keyLength))
                    return false;
                const Key key = identifyKey(_out.data() + keyStart, keyLength);
                skipBlanks();
                if (_p >= _end || *_p != ':')
                    return false;
                ++_p;
                _out.put(':');
                skipBlanks();
                Value child;
                if (!parseValue(childRole(role, key), child))
                    return false;
                noteMember(members, key, child);
                skipBlanks();
                if (_p < _end && *_p == ',') {
                    ++_p;
                    _out.put(',');
                    skipBlanks();
                    continue;
                }
                if (_p < _end && *_p == '}') {
                    ++_p;
                    break;
                }
                return false;
            }
        }
        _out.put('}');
        _scratch.keys.resize(firstKey);
        value.outEnd = _out.size();
        closeObject(role, members, value);
        --_depth;
        return true;
    }

    void noteMember(Members &members, Key key, const Value &child)
    {
        switch (key) {
        case Key::Type: members.type = child; break;
        case Key::Message: members.message = child.kind; break;
        case Key::Content: members.content = child; break;
        case Key::Signature: members.signature = child; break;
        case Key::NewString: members.newString = child; break;
        case Key::OldString: members.oldString = child; break;
        case Key::Text: members.text = child; break;
        case Key::Base64: members.base64 = child; break;
        case Key::Source: members.sourceIsAttachment = child.kind == Kind::Object && child.dataIsAttachment; break;
        case Key::Data:
            if (_mode == Mode::Stub)
                members.dataIsAttachment = isAttachment(child);
            break;
        default: break;
        }
    }

    void closeObject(Role role, const Members &members, Value &value)
    {
        if (_mode == Mode::Stub) {
            value.dataIsAttachment = members.dataIsAttachment;
            if (members.sourceIsAttachment) {
                replaceWithNote(members, value);
            } else if (isAttachment(members.base64)) {
                _scratch.edits.push_back({members.base64.outStart, members.base64.outEnd});
            }
            return;
        }
        if (_mode == Mode::Prune && role == Role::ToolUseResult) {
            for (const Value *copy : {&members.newString, &members.oldString}) {
                if (isNonEmptyString(*copy)) {
                    _scratch.edits.push_back({copy->outStart, copy->outEnd});
                    ++editCopies;
                }
            }
        }
        switch (role) {
        case Role::FirstBlock:
            if (members.text.kind == Kind::String)
                _pendingPrompt = Span{members.text.outStart, members.text.outEnd};
            [[fallthrough]];
        case Role::Block:
            if (isString(members.type, "thinking")) {
                _pendingThinking = true;
                if (isNonEmptyString(members.signature))
                    _scratch.pendingSignatures.push_back({members.signature.outStart, members.signature.outEnd});
            }
            break;
        case Role::Message:
            if (members.content.kind == Kind::String)
                _pendingPrompt = Span{members.content.outStart, members.content.outEnd};
            break;
        case Role::Top:
            if (members.message != Kind::Object)
                break;
            if (isString(members.type, "assistant")) {
                hasThinkingBlock = _pendingThinking;
                if (_mode == Mode::Prune && _blankSignatures) {
                    for (const Span &signature : _scratch.pendingSignatures)
                        _scratch.edits.push_back(signature);
                    signatures += int(_scratch.pendingSignatures.size());
                }
            } else if (isString(members.type, "user")) {
                prompt = _pendingPrompt;
            }
            break;
        default:
            break;
        }
    }

    // The text form of an attachment's "type", for its note.
    QString attachmentKind(const Value &type) const
    {
        if (type.kind == Kind::None || type.kind == Kind::Null)
            return QStringLiteral("file");
        const std::string_view written(_out.data() + type.outStart, type.writtenLength());
        if (type.kind == Kind::String)
            return SessionLineEditor::decodeJsonString(written.substr(1, written.size() - 2));
        return QString::fromUtf8(written.data(), qsizetype(written.size()));
    }

    // An attachment: the object is written again from the line without its
    // "source", as a text block holding a short note. Nothing inside it is
    // stubbed, so its other members are copied as they were.
    void replaceWithNote(const Members &members, Value &value)
    {
        const QString note = QLatin1Char('[') + attachmentKind(members.type) + QStringLiteral(" attachment removed to save space]");
        rebuilt = true;
        _out.truncate(value.outStart);
        std::erase_if(_scratch.edits, [&](const Span &edit) { return edit.start >= value.outStart; });

        LineParser copier(value.in, _end, Mode::Plain, false, false, _out, _scratch);
        copier._depth = _depth;
        copier._p = value.in + 1;
        _out.put('{');
        bool any = false;
        bool hadType = false;
        bool hadText = false;
        copier.skipBlanks();
        for (;;) {
            const size_t memberStart = _out.size();
            if (any)
                _out.put(',');
            const size_t keyStart = _out.size() + 1;
            bool plainKey;
            copier.parseString(plainKey);
            const Key key = identifyKey(_out.data() + keyStart, _out.size() - 1 - keyStart);
            copier.skipBlanks();
            ++copier._p; // ':'
            _out.put(':');
            copier.skipBlanks();
            const size_t valueStart = _out.size();
            Value ignored;
            copier.parseValue(Role::None, ignored);
            if (key == Key::Source) {
                _out.truncate(memberStart);
            } else if (key == Key::Type) {
                hadType = true;
                _out.truncate(valueStart);
                _out.append("\"text\"", 6);
                any = true;
            } else if (key == Key::Text) {
                hadText = true;
                _out.truncate(valueStart);
                SessionLineEditor::writeJsonString(note, _out);
                any = true;
            } else {
                any = true;
            }
            copier.skipBlanks();
            if (*copier._p == ',') {
                ++copier._p;
                copier.skipBlanks();
                continue;
            }
            break; // '}'
        }
        if (!hadType) {
            if (any)
                _out.put(',');
            _out.append("\"type\":\"text\"", 13);
            any = true;
        }
        if (!hadText) {
            if (any)
                _out.put(',');
            _out.append("\"text\":", 7);
            SessionLineEditor::writeJsonString(note, _out);
        }
        _out.put('}');
        value.outEnd = _out.size();
    }

    bool parseArray(Role role, Value &value)
    {
        if (++_depth > kMaxDepth)
            return false;
        value.kind = Kind::Array;
        ++_p;
        _out.put('[');
        skipBlanks();
        if (_p < _end && *_p == ']') {
            ++_p;
        } else {
            bool first = true;
            for (;;) {
                const Role elementRole = role == Role::Content ? (first ? Role::FirstBlock : Role::Block) : Role::None;
                first = false;
                Value element;
                if (!parseValue(elementRole, element))
                    return false;
                skipBlanks();
                if (_p < _end && *_p == ',') {
                    ++_p;
                    _out.put(',');
                    skipBlanks();
                    continue;
                }
                if (_p < _end && *_p == ']') {
                    ++_p;
                    break;
                }
                return false;
            }
        }
        _out.put(']');
        value.outEnd = _out.size();
        --_depth;
        return true;
    }

    const char *_p;
    const char *_end;
    Mode _mode;
    bool _blankSignatures;
    bool _blankEditCopies;
    ByteSink &_out;
    SessionLineEditor::Scratch &_scratch;
    int _depth = 0;
    bool _pendingThinking = false;
    std::optional<Span> _pendingPrompt;
};

} // namespace

SessionLineEditor::SessionLineEditor() : _scratch(std::make_unique<Scratch>()) {}

SessionLineEditor::~SessionLineEditor() = default;

SessionLineEditor::Outcome SessionLineEditor::rewrite(std::string_view line, Mode mode, ByteSink &out, bool blankSignatures,
                                                     bool blankEditCopies)
{
    Outcome outcome;
    const size_t mark = out.size();
    out.reserve(line.size() + 64);
    _scratch->edits.clear();
    _scratch->pendingSignatures.clear();
    _scratch->keys.clear();

    LineParser parser(line.data(), line.data() + line.size(), mode, blankSignatures, blankEditCopies, out, *_scratch);
    if (!parser.parseLine()) {
        out.truncate(mark);
        return outcome;
    }
    outcome.decoded = true;
    outcome.isObject = parser.topIsObject;
    outcome.hasThinkingBlock = parser.hasThinkingBlock;
    outcome.signaturesBlanked = parser.signatures;
    outcome.editCopiesBlanked = parser.editCopies;
    outcome.stubbed = parser.rebuilt || !_scratch->edits.empty();
    if (parser.prompt)
        outcome.userPrompt = decodeJsonString(std::string_view(out.data() + parser.prompt->start + 1,
                                                               parser.prompt->end - parser.prompt->start - 2));

    // Every edit empties a string, so the line only shrinks and can be closed up in place.
    auto &edits = _scratch->edits;
    if (!edits.empty()) {
        std::sort(edits.begin(), edits.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
        char *bytes = out.data();
        size_t written = edits.front().start;
        for (size_t i = 0; i < edits.size(); ++i) {
            bytes[written++] = '"';
            bytes[written++] = '"';
            const size_t from = edits[i].end;
            const size_t to = i + 1 < edits.size() ? edits[i + 1].start : out.size();
            std::memmove(bytes + written, bytes + from, to - from);
            written += to - from;
        }
        out.truncate(written);
    }
    return outcome;
}

bool SessionLineEditor::measureUtf8(std::string_view bytes, qint64 &length)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    qint64 units = 0;
    while (p < end) {
        if (end - p >= 8 && !(load64(p) & kHighs)) {
            p += 8;
            units += 8;
            continue;
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            ++units;
            continue;
        }
        const int n = utf8Sequence(p, end);
        if (!n)
            return false;
        p += n;
        units += n == 4 ? 2 : 1;
    }
    length = units;
    return true;
}

qint64 SessionLineEditor::firstInvalidUtf8(std::string_view bytes)
{
    const char *begin = bytes.data();
    const char *p = begin;
    const char *end = p + bytes.size();
    while (p < end) {
        if (end - p >= 8 && !(load64(p) & kHighs)) {
            p += 8;
            continue;
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const int n = utf8Sequence(p, end);
        if (!n)
            return p - begin;
        p += n;
    }
    return -1;
}

void SessionLineEditor::writeJsonString(const QString &text, ByteSink &out)
{
    out.put('"');
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit == '"') {
            out.append("\\\"", 2);
        } else if (unit == '\\') {
            out.append("\\\\", 2);
        } else if (unit < 0x20) {
            putEscapedUnit(unit, out);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < length && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            putUtf8(QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()), out);
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            putEscapedUnit(unit, out);
        } else {
            putUtf8(unit, out);
        }
    }
    out.put('"');
}

QString SessionLineEditor::decodeJsonString(std::string_view written)
{
    QString text;
    text.reserve(qsizetype(written.size()));
    const char *p = written.data();
    const char *end = p + written.size();
    const char *run = p;
    const auto flush = [&](const char *upTo) {
        if (upTo > run)
            text += QString::fromUtf8(run, qsizetype(upTo - run));
    };
    while (p < end) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        flush(p);
        if (end - p < 2)
            break;
        const char e = p[1];
        p += 2;
        switch (e) {
        case 'b': text += QChar(u'\b'); break;
        case 'f': text += QChar(u'\f'); break;
        case 'n': text += QChar(u'\n'); break;
        case 'r': text += QChar(u'\r'); break;
        case 't': text += QChar(u'\t'); break;
        case 'u': {
            unsigned unit = 0;
            if (readHex4(p, end, unit)) {
                text += QChar(char16_t(unit));
                p += 4;
            }
            break;
        }
        default: text += QLatin1Char(e); break;
        }
        run = p;
    }
    flush(p);
    return text;
}
