#include "ReferenceJson.h"

#include <set>

namespace ReferenceJson {

namespace {

bool isHigh(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLow(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendCodePoint(std::u16string &out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(char16_t(cp));
    } else {
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// The character at bytes[at], whose first byte is not ASCII, checked byte by
// byte against the table of well-formed sequences (Unicode, table 3-7). True
// with its code point and length when well-formed; else false, with length
// the bytes of the maximal ill-formed part (at least one).
bool readUtf8(std::string_view bytes, size_t at, char32_t &cp, size_t &length)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
    const unsigned b0 = byte(0);
    size_t expected = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        expected = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        expected = 3;
        cp = b0 & 0x0F;
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        expected = 4;
        cp = b0 & 0x07;
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    }
    length = 1;
    if (expected == 0)
        return false;
    while (length < expected) {
        if (at + length >= bytes.size())
            return false;
        const unsigned b = byte(length);
        if (b < (length == 1 ? low : 0x80u) || b > (length == 1 ? high : 0xBFu))
            return false;
        cp = (cp << 6) | (b & 0x3F);
        ++length;
    }
    return true;
}

class Reader
{
public:
    Reader(std::string_view text, int limitDepth, Parsed &parsed) : _s(text), _limit(limitDepth), _parsed(parsed) {}

    std::optional<Value> readText()
    {
        Value value;
        blanks();
        const bool read = readValue(0, value);
        blanks();
        if (!read || _i != _s.size())
            return std::nullopt;
        return value;
    }

private:
    void blanks()
    {
        while (_i < _s.size() && (_s[_i] == ' ' || _s[_i] == '\t' || _s[_i] == '\n' || _s[_i] == '\r'))
            ++_i;
    }

    bool literal(std::string_view word)
    {
        if (_s.substr(_i, word.size()) != word)
            return false;
        _i += word.size();
        return true;
    }

    // Values are read into place: the recursion keeps little on the stack.
    bool readValue(int depth, Value &value)
    {
        if (_i >= _s.size())
            return false;
        const char c = _s[_i];
        if (c == '{' || c == '[') {
            if (depth + 1 > _parsed.depth)
                _parsed.depth = depth + 1;
            if (depth + 1 > _limit)
                return false;
            return c == '{' ? readObject(depth + 1, value) : readArray(depth + 1, value);
        }
        if (c == '"') {
            value.kind = Value::Kind::String;
            return readString(value.text);
        }
        if (literal("true")) {
            value.kind = Value::Kind::Boolean;
            value.boolean = true;
            return true;
        }
        if (literal("false")) {
            value.kind = Value::Kind::Boolean;
            return true;
        }
        if (literal("null"))
            return true;
        value.kind = Value::Kind::Number;
        return readNumber(value.number);
    }

    bool digits()
    {
        const size_t start = _i;
        while (_i < _s.size() && _s[_i] >= '0' && _s[_i] <= '9')
            ++_i;
        return _i > start;
    }

    bool readNumber(std::string &spelling)
    {
        const size_t start = _i;
        if (_i < _s.size() && _s[_i] == '-')
            ++_i;
        if (_i < _s.size() && _s[_i] == '0')
            ++_i;
        else if (!(_i < _s.size() && _s[_i] >= '1' && _s[_i] <= '9') || !digits())
            return false;
        if (_i < _s.size() && _s[_i] == '.') {
            ++_i;
            if (!digits())
                return false;
        }
        if (_i < _s.size() && (_s[_i] == 'e' || _s[_i] == 'E')) {
            ++_i;
            if (_i < _s.size() && (_s[_i] == '+' || _s[_i] == '-'))
                ++_i;
            if (!digits())
                return false;
        }
        spelling = std::string(_s.substr(start, _i - start));
        return true;
    }

    bool hex4(unsigned &unit)
    {
        if (_s.size() - _i < 4)
            return false;
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = _s[_i + size_t(k)];
            unit <<= 4;
            if (h >= '0' && h <= '9')
                unit |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                unit |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                unit |= unsigned(h - 'A' + 10);
            else
                return false;
        }
        _i += 4;
        return true;
    }

    bool readString(std::u16string &out)
    {
        ++_i; // the opening quote
        for (;;) {
            if (_i >= _s.size())
                return false;
            const auto c = static_cast<unsigned char>(_s[_i]);
            if (c == '"') {
                ++_i;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (_i + 1 >= _s.size())
                    return false;
                const char e = _s[_i + 1];
                _i += 2;
                switch (e) {
                case '"': out.push_back(u'"'); break;
                case '\\': out.push_back(u'\\'); break;
                case '/': out.push_back(u'/'); break;
                case 'b': out.push_back(u'\b'); break;
                case 'f': out.push_back(u'\f'); break;
                case 'n': out.push_back(u'\n'); break;
                case 'r': out.push_back(u'\r'); break;
                case 't': out.push_back(u'\t'); break;
                case 'u': {
                    unsigned unit;
                    if (!hex4(unit))
                        return false;
                    out.push_back(char16_t(unit));
                    break;
                }
                default:
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                out.push_back(char16_t(c));
                ++_i;
                continue;
            }
            char32_t cp;
            size_t length;
            if (!readUtf8(_s, _i, cp, length))
                return false;
            _i += length;
            appendCodePoint(out, cp);
        }
    }

    // Steps over c when it comes next.
    bool take(char c)
    {
        if (_i >= _s.size() || _s[_i] != c)
            return false;
        ++_i;
        return true;
    }

    // After an item of a list: true to read another, false at its close;
    // ok turns false when neither follows.
    bool another(char close, bool &ok)
    {
        blanks();
        if (take(','))
            return true;
        ok = take(close);
        return false;
    }

    bool readArray(int depth, Value &value)
    {
        value.kind = Value::Kind::Array;
        ++_i;
        blanks();
        if (take(']'))
            return true;
        bool ok = true;
        do {
            blanks();
            value.items.emplace_back();
            if (!readValue(depth, value.items.back()))
                return false;
        } while (another(']', ok));
        return ok;
    }

    bool readObject(int depth, Value &value)
    {
        value.kind = Value::Kind::Object;
        std::set<std::u16string> names;
        ++_i;
        blanks();
        if (take('}'))
            return true;
        bool ok = true;
        do {
            blanks();
            if (_i >= _s.size() || _s[_i] != '"')
                return false;
            value.members.emplace_back();
            Member &member = value.members.back();
            if (!readString(member.name))
                return false;
            if (!names.insert(member.name).second)
                _parsed.duplicateNames = true;
            blanks();
            if (!take(':'))
                return false;
            blanks();
            if (!readValue(depth, member.value))
                return false;
        } while (another('}', ok));
        return ok;
    }

    std::string_view _s;
    size_t _i = 0;
    int _limit;
    Parsed &_parsed;
};

void writeString(std::string &out, const std::u16string &text)
{
    static const char digits[] = "0123456789abcdef";
    const auto escape = [&out](char16_t unit) {
        out += "\\u";
        out.push_back(digits[(unit >> 12) & 0xF]);
        out.push_back(digits[(unit >> 8) & 0xF]);
        out.push_back(digits[(unit >> 4) & 0xF]);
        out.push_back(digits[unit & 0xF]);
    };
    out.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        switch (unit) {
        case u'"': out += "\\\""; continue;
        case u'\\': out += "\\\\"; continue;
        case u'\b': out += "\\b"; continue;
        case u'\f': out += "\\f"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\r': out += "\\r"; continue;
        case u'\t': out += "\\t"; continue;
        default: break;
        }
        if (unit < 0x20) {
            escape(unit);
        } else if (isHigh(unit) && i + 1 < text.size() && isLow(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHigh(unit) || isLow(unit)) {
            escape(unit);
        } else {
            appendUtf8(out, unit);
        }
    }
    out.push_back('"');
}

void write(std::string &out, const Value &value)
{
    switch (value.kind) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Boolean: out += value.boolean ? "true" : "false"; return;
    case Value::Kind::Number: out += value.number; return;
    case Value::Kind::String: writeString(out, value.text); return;
    case Value::Kind::Array:
        out.push_back('[');
        for (size_t i = 0; i < value.items.size(); ++i) {
            if (i)
                out.push_back(',');
            write(out, value.items[i]);
        }
        out.push_back(']');
        return;
    case Value::Kind::Object:
        out.push_back('{');
        for (size_t i = 0; i < value.members.size(); ++i) {
            if (i)
                out.push_back(',');
            writeString(out, value.members[i].name);
            out.push_back(':');
            write(out, value.members[i].value);
        }
        out.push_back('}');
        return;
    }
}

} // namespace

const Value *Value::find(std::u16string_view key) const
{
    for (const auto &[name, member] : members) {
        if (name == key)
            return &member;
    }
    return nullptr;
}

bool Value::operator==(const Value &other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::Null: return true;
    case Kind::Boolean: return boolean == other.boolean;
    case Kind::Number: return number == other.number;
    case Kind::String: return text == other.text;
    case Kind::Array: return items == other.items;
    case Kind::Object: return members == other.members;
    }
    return false;
}

Parsed parse(std::string_view text, int limitDepth)
{
    Parsed parsed;
    parsed.value = Reader(text, limitDepth, parsed).readText();
    return parsed;
}

std::string stringify(const Value &value)
{
    std::string out;
    write(out, value);
    return out;
}

std::u16string units(const QString &text)
{
    return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
}

QString toQString(std::u16string_view units)
{
    return QString(reinterpret_cast<const QChar *>(units.data()), qsizetype(units.size()));
}

std::u16string decodeUtf8(std::string_view bytes, size_t *invalidBytes)
{
    std::u16string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(char16_t(b0));
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t length = 0;
        if (readUtf8(bytes, i, cp, length)) {
            appendCodePoint(out, cp);
        } else {
            out.push_back(u'\uFFFD');
            if (invalidBytes)
                *invalidBytes += length;
        }
        i += length;
    }
    return out;
}

std::u16string withoutLoneSurrogates(std::u16string_view units)
{
    std::u16string out(units);
    for (size_t i = 0; i < out.size(); ++i) {
        if (isHigh(out[i]) && i + 1 < out.size() && isLow(out[i + 1]))
            ++i;
        else if (isHigh(out[i]) || isLow(out[i]))
            out[i] = u'\uFFFD';
    }
    return out;
}

std::string toUtf8(std::u16string_view units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (isHigh(unit) && i + 1 < units.size() && isLow(units[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (isHigh(unit) || isLow(unit)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

} // namespace ReferenceJson
