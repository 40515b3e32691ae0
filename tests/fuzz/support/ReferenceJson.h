#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A plain, strict JSON reader and writer that the fuzz targets hold the
// project's readers against. It shares no code with them and is written for
// clarity, not speed: RFC 8259 text (one value, JSON white space around it,
// well-formed UTF-8, no byte-order mark), strings kept as UTF-16 code units
// (a lone surrogate escape stays a lone unit, as JavaScript keeps it),
// numbers kept as spelled, members in their order.
namespace ReferenceJson {

struct Member;

struct Value
{
    enum class Kind { Null, Boolean, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::string number;   // as spelled
    std::u16string text;  // a string's code units
    std::vector<Value> items;
    std::vector<Member> members;

    bool isObject() const { return kind == Kind::Object; }
    bool isArray() const { return kind == Kind::Array; }
    bool isString() const { return kind == Kind::String; }
    bool isString(std::u16string_view expected) const { return kind == Kind::String && text == expected; }
    // The first member named key, or null.
    const Value *find(std::u16string_view key) const;

    bool operator==(const Value &other) const;
};

struct Member
{
    std::u16string name;
    Value value;

    bool operator==(const Member &) const = default;
};

struct Parsed
{
    std::optional<Value> value; // none when the text is not JSON
    bool duplicateNames = false; // an object names a member twice
    int depth = 0;              // of the deepest array or object, 1 for a flat one
};

// Reads text. Deeper than limitDepth (kept small enough for the stack) reads
// as not JSON, with depth set past the limit.
Parsed parse(std::string_view text, int limitDepth = 2000);

// Writes value the way JavaScript's JSON.stringify writes it without spaces:
// only the quote, the backslash, control characters (short forms where they
// exist, else \u00xx) and lone surrogates (\udxxx) are escaped; numbers as
// spelled.
std::string stringify(const Value &value);

// The code units of a QString, and back.
std::u16string units(const QString &text);
QString toQString(std::u16string_view units);

// Decodes UTF-8 as the Unicode standard recommends: one U+FFFD for each
// maximal part of an ill-formed sequence; invalidBytes, when given, adds the
// bytes that were not part of a character. Unlike QString::fromUtf8, a
// byte-order mark at the start is a character like any other.
std::u16string decodeUtf8(std::string_view bytes, size_t *invalidBytes = nullptr);

// units with each lone surrogate (half of no pair) turned into U+FFFD: what
// the application's readers make of claude's lone surrogate escapes.
std::u16string withoutLoneSurrogates(std::u16string_view units);

// The UTF-8 bytes of units; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view units);

} // namespace ReferenceJson
