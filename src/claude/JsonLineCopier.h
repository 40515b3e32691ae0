#pragma once

#include "claude/ByteSink.h"
#include "claude/JsonBytes.h"

#include <cstdint>
#include <vector>

namespace JsonCopy {

enum class Kind : uint8_t { None, String, Number, Object, Array, Literal, Null };

// A value as the copier met it.
struct Value
{
    Kind kind = Kind::None;
    bool plain = false;  // a string without escapes or non-ASCII characters
    bool marked = false; // set by the rules when an object closes, for its parent to read
    size_t outStart = 0; // the value as written, strings with their quotes
    size_t outEnd = 0;
    const char *in = nullptr; // where the value starts in the input

    size_t writtenLength() const { return outEnd - outStart; }
};

// A member name of an object being copied, as written (without quotes).
struct KeyRecord
{
    uint64_t hash;
    size_t start;
    size_t length;
};

// Deeper values are treated as not decoding, so the recursion stays on a small stack.
constexpr int maxDepth = 1024;

} // namespace JsonCopy

// Copies one JSON value from UTF-8 text to its compact form, the way
// JavaScript's JSON.stringify writes it: numbers keep their spelling, members
// their order, strings are written with only the quote, the backslash, control
// characters and lone surrogates escaped. The value is never turned into a tree.
//
// Rules watch the copy and decide the edits; the copier only reads and writes.
// A rules class provides:
//   Role, Key, Members       the place of a value, a member name it cares about,
//                            what it keeps of an object's members until its close
//   topRole                  the role of the whole value
//   Key key(name, length)
//   Role childRole(Role parent, Key key), Role elementRole(Role parent, bool first)
//   void openObject(Members &)
//   void noteMember(Members &, Key, size_t keyStart, size_t keyLength, const Value &)
//   bool closeObject(Role, Members &, Value &)   false fails the copy
//
// Text that is not one JSON value, or an object that repeats a member name
// (such a value has no single meaning), does not copy.
template<class Rules>
class JsonLineCopier
{
public:
    using Role = typename Rules::Role;
    using Kind = JsonCopy::Kind;
    using Value = JsonCopy::Value;

    JsonLineCopier(const char *begin, const char *end, ByteSink &out, std::vector<JsonCopy::KeyRecord> &keys, Rules &rules,
                   int depth = 0)
        : _p(begin), _end(end), _out(out), _keys(keys), _rules(rules), _depth(depth)
    {
    }

    // Copies the text, which must hold exactly one value. out may hold a
    // partial copy when this gives false.
    bool copyText(Value &value)
    {
        skipBlanks();
        if (!copyValue(Rules::topRole, value))
            return false;
        skipBlanks();
        return _p == _end;
    }

    // Copies the value at the start of the input and nothing after it.
    bool copyFirstValue(Role role, Value &value) { return copyValue(role, value); }

    // The input is known to be in the form this copier writes: compact, in
    // well-formed UTF-8, with JSON.stringify's escapes only (see
    // UnchangedLineScanner). Its strings are then copied whole, without a
    // look at their characters, and none counts as plain.
    void setCompactInput(bool compact) { _compactInput = compact; }

private:
    void skipBlanks()
    {
        while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\r' || *_p == '\n'))
            ++_p;
    }

    bool copyValue(Role role, Value &value)
    {
        if (_p >= _end)
            return false;
        value.in = _p;
        value.outStart = _out.size();
        switch (*_p) {
        case '{':
            return copyObject(role, value);
        case '[':
            return copyArray(role, value);
        case '"':
            value.kind = Kind::String;
            if (!copyString(value.plain))
                return false;
            break;
        case 't':
            value.kind = Kind::Literal;
            if (!copyWord("true", 4))
                return false;
            break;
        case 'f':
            value.kind = Kind::Literal;
            if (!copyWord("false", 5))
                return false;
            break;
        case 'n':
            value.kind = Kind::Null;
            if (!copyWord("null", 4))
                return false;
            break;
        default:
            value.kind = Kind::Number;
            if (!copyNumber())
                return false;
            break;
        }
        value.outEnd = _out.size();
        return true;
    }

    bool copyWord(const char *word, size_t length)
    {
        if (size_t(_end - _p) < length || std::memcmp(_p, word, length) != 0)
            return false;
        _out.append(word, length);
        _p += length;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool skipDigits()
    {
        if (_p >= _end || !isDigit(*_p))
            return false;
        while (_p < _end && isDigit(*_p))
            ++_p;
        return true;
    }

    // Numbers are copied as they are spelled.
    bool copyNumber()
    {
        const char *start = _p;
        if (_p < _end && *_p == '-')
            ++_p;
        if (_p >= _end)
            return false;
        if (*_p == '0')
            ++_p;
        else if (*_p < '1' || *_p > '9' || !skipDigits())
            return false;
        if (_p < _end && *_p == '.') {
            ++_p;
            if (!skipDigits())
                return false;
        }
        if (_p < _end && (*_p == 'e' || *_p == 'E')) {
            ++_p;
            if (_p < _end && (*_p == '+' || *_p == '-'))
                ++_p;
            if (!skipDigits())
                return false;
        }
        _out.append(start, size_t(_p - start));
        return true;
    }

    bool copyString(bool &plain)
    {
        if (_compactInput)
            return copyCompactString(plain);
        ++_p;
        _out.put('"');
        plain = true;
        const char *run = _p;
        for (;;) {
            _p = JsonBytes::findStringStop(_p, _end);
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
                if (!copyEscape())
                    return false;
                run = _p;
                continue;
            }
            if (c < 0x20)
                return false;
            plain = false;
            do {
                const int n = JsonBytes::utf8Sequence(_p, _end);
                if (!n)
                    return false;
                _p += n;
            } while (_p < _end && static_cast<unsigned char>(*_p) >= 0x80);
        }
    }

    bool copyCompactString(bool &plain)
    {
        const char *start = _p;
        plain = false;
        const char *close = JsonBytes::findClosingQuote(_p + 1, _end);
        if (close == _end)
            return false;
        _p = close + 1;
        _out.append(start, size_t(_p - start));
        return true;
    }

    bool copyEscape()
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
        case 'u':
            return copyUnicodeEscape();
        default:
            return false;
        }
        _p += 2;
        return true;
    }

    bool copyUnicodeEscape()
    {
        unsigned unit;
        if (!JsonBytes::readHex4(_p + 2, _end, unit))
            return false;
        _p += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low;
            if (_end - _p >= 6 && _p[0] == '\\' && _p[1] == 'u' && JsonBytes::readHex4(_p + 2, _end, low) && low >= 0xDC00
                && low <= 0xDFFF) {
                _p += 6;
                JsonBytes::putUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), _out);
            } else {
                JsonBytes::putEscapedUnit(unit, _out);
            }
        } else if ((unit >= 0xDC00 && unit <= 0xDFFF) || unit < 0x20) {
            JsonBytes::putEscapedUnit(unit, _out);
        } else if (unit == '"') {
            _out.append("\\\"", 2);
        } else if (unit == '\\') {
            _out.append("\\\\", 2);
        } else {
            JsonBytes::putUtf8(unit, _out);
        }
        return true;
    }

    // False when the object being read already had a member of this name.
    bool noteKey(size_t firstKey, uint64_t &seen, size_t start, size_t length)
    {
        const char *name = _out.data() + start;
        const uint64_t hash = JsonBytes::keyHash(name, length);
        const uint64_t bit = uint64_t(1) << (hash >> 58);
        if (seen & bit) {
            for (size_t i = firstKey; i < _keys.size(); ++i) {
                const auto &other = _keys[i];
                if (other.hash == hash && other.length == length
                    && std::memcmp(_out.data() + other.start, _out.data() + start, length) == 0)
                    return false;
            }
        }
        seen |= bit;
        _keys.push_back({hash, start, length});
        return true;
    }

    // Looks past blanks for the separator of a list: true to go on, false at
    // its close; ok turns false when neither follows.
    bool nextItem(char close, bool &ok)
    {
        skipBlanks();
        if (_p < _end && *_p == ',') {
            ++_p;
            _out.put(',');
            skipBlanks();
            return true;
        }
        ok = _p < _end && *_p == close;
        if (ok)
            ++_p;
        return false;
    }

    bool copyObject(Role role, Value &value)
    {
        if (++_depth > JsonCopy::maxDepth)
            return false;
        value.kind = Kind::Object;
        ++_p;
        _out.put('{');
        typename Rules::Members members{};
        _rules.openObject(members);
        const size_t firstKey = _keys.size();
        uint64_t seen = 0;
        skipBlanks();
        bool ok = true;
        if (_p < _end && *_p == '}') {
            ++_p;
        } else {
            do {
                if (_p >= _end || *_p != '"')
                    return false;
                const size_t keyStart = _out.size() + 1;
                bool plainKey;
                if (!copyString(plainKey))
                    return false;
                const size_t keyLength = _out.size() - 1 - keyStart;
                if (!noteKey(firstKey, seen, keyStart, keyLength))
                    return false;
                const auto key = _rules.key(_out.data() + keyStart, keyLength);
                skipBlanks();
                if (_p >= _end || *_p != ':')
                    return false;
                ++_p;
                _out.put(':');
                skipBlanks();
                Value child;
                if (!copyValue(_rules.childRole(role, key), child))
                    return false;
                _rules.noteMember(members, key, keyStart, keyLength, child);
            } while (nextItem('}', ok));
            if (!ok)
                return false;
        }
        _out.put('}');
        _keys.resize(firstKey);
        value.outEnd = _out.size();
        --_depth;
        return _rules.closeObject(role, members, value);
    }

    bool copyArray(Role role, Value &value)
    {
        if (++_depth > JsonCopy::maxDepth)
            return false;
        value.kind = Kind::Array;
        ++_p;
        _out.put('[');
        skipBlanks();
        bool ok = true;
        if (_p < _end && *_p == ']') {
            ++_p;
        } else {
            bool first = true;
            do {
                Value element;
                if (!copyValue(_rules.elementRole(role, first), element))
                    return false;
                first = false;
            } while (nextItem(']', ok));
            if (!ok)
                return false;
        }
        _out.put(']');
        value.outEnd = _out.size();
        --_depth;
        return true;
    }

    const char *_p;
    const char *_end;
    ByteSink &_out;
    std::vector<JsonCopy::KeyRecord> &_keys;
    Rules &_rules;
    int _depth;
    bool _compactInput = false;
};

// Rules that edit nothing: a plain compact copy.
struct PlainCopyRules
{
    enum class Role : uint8_t { None };
    enum class Key : uint8_t { Other };
    struct Members
    {
    };
    static constexpr Role topRole = Role::None;

    Key key(const char *, size_t) const { return Key::Other; }
    Role childRole(Role, Key) const { return Role::None; }
    Role elementRole(Role, bool) const { return Role::None; }
    void openObject(Members &) const {}
    void noteMember(Members &, Key, size_t, size_t, const JsonCopy::Value &) const {}
    bool closeObject(Role, Members &, JsonCopy::Value &) const { return true; }
};
