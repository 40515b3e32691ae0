#pragma once

#include "claude/ByteSink.h"

#include <QString>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Byte-level pieces of reading and writing JSON text as UTF-8: word-at-a-time
// scanners, UTF-8 checks, and strings written the way JavaScript's
// JSON.stringify writes them (the form claude itself uses).
namespace JsonBytes {

static_assert(std::endian::native == std::endian::little, "the byte scanners read words little-endian");

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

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

// The first byte from p on that stringStops would mark, or end: a word at a time.
inline const char *findStringStopPlain(const char *p, const char *end)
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

#if defined(__SSE2__)
// Looks 16 bytes at a time for the first byte stopsIn marks in a vector of
// them; found tells whether it gives that byte or where fewer than 16 bytes
// are left to look at.
template<typename Stops>
inline const char *findStop16(const char *p, const char *end, Stops stopsIn, bool &found)
{
    while (end - p >= 16) {
        const unsigned marks = unsigned(_mm_movemask_epi8(stopsIn(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)))));
        if (marks) {
            found = true;
            return p + std::countr_zero(marks);
        }
        p += 16;
    }
    found = false;
    return p;
}
#endif

// The same, a vector register at a time where the machine has one that every
// processor of its kind offers (SSE2 on x86-64), else findStringStopPlain.
inline const char *findStringStop(const char *p, const char *end)
{
#if defined(__SSE2__)
    bool found;
    p = findStop16(p, end, [](__m128i bytes) {
        // Compared as signed bytes, those of non-ASCII characters are below
        // the space too: one comparison finds them and the control characters.
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                            _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
    }, found);
    if (found)
        return p;
#endif
    return findStringStopPlain(p, end);
}

// The first quote or backslash from p on, or end: in a string already known
// to be well-formed, what ends a run. A word at a time.
inline const char *findQuoteOrBackslashPlain(const char *p, const char *end)
{
    while (end - p >= 8) {
        const uint64_t word = load64(p);
        const uint64_t marks = zeroBytes(word ^ (kOnes * '"')) | zeroBytes(word ^ (kOnes * '\\'));
        if (marks)
            return p + (std::countr_zero(marks) >> 3);
        p += 8;
    }
    while (p < end && *p != '"' && *p != '\\')
        ++p;
    return p;
}

// The same, 16 bytes at a time where the machine has SSE2.
inline const char *findQuoteOrBackslash(const char *p, const char *end)
{
#if defined(__SSE2__)
    bool found;
    p = findStop16(p, end, [](__m128i bytes) {
        return _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    }, found);
    if (found)
        return p;
#endif
    return findQuoteOrBackslashPlain(p, end);
}

// Of 64 bytes (bit i for byte i), those a backslash escapes: the bytes after
// a run of an odd number of backslashes. escapedFirst says whether the first
// is escaped by a backslash before them; carry gets whether the first byte
// after them is.
inline uint64_t escapedBytes(uint64_t backslashes, bool escapedFirst, bool &carry)
{
    constexpr uint64_t evenBytes = 0x5555555555555555ULL;
    const uint64_t first = escapedFirst ? 1 : 0;
    const uint64_t runs = backslashes & ~first; // an escaped backslash starts no run
    const uint64_t starts = runs & ~(runs << 1);
    // Adding its start to a run carries past its end, to the byte after it.
    // A run of odd length starting at an even byte ends before an odd one,
    // and the other way round. A run up to the last byte that started at an
    // odd one is odd, and escapes the first byte after them.
    const uint64_t fromEven = (runs + (starts & evenBytes)) & ~runs;
    const uint64_t fromOddSum = runs + (starts & ~evenBytes);
    carry = fromOddSum < runs;
    const uint64_t fromOdd = fromOddSum & ~runs;
    return first | (fromEven & ~evenBytes) | (fromOdd & evenBytes);
}

// In a string known to be well-formed, its closing quote from p on (p in the
// string, not just after a backslash), or end. Strings with many escapes are
// gone through 64 bytes at a time where the machine has SSE2.
inline const char *findClosingQuote(const char *p, const char *end)
{
#if defined(__SSE2__)
    // A short string ends before any escape, in its first 16 bytes.
    if (end - p >= 16) {
        const char *stop = findQuoteOrBackslash(p, p + 16);
        if (stop < p + 16 && *stop == '"')
            return stop;
    }
    bool carry = false;
    while (end - p >= 64) {
        uint64_t quotes = 0;
        uint64_t backslashes = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * part));
            quotes |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))))) << (16 * part);
            backslashes |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))))
                           << (16 * part);
        }
        const uint64_t real = quotes & ~escapedBytes(backslashes, carry, carry);
        if (real)
            return p + std::countr_zero(real);
        p += 64;
    }
    if (carry) {
        if (p == end)
            return end;
        ++p;
    }
#endif
    for (;;) {
        p = findQuoteOrBackslash(p, end);
        if (p == end || *p == '"')
            return p;
        if (end - p < 2)
            return end;
        p += 2;
    }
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

inline uint64_t keyHash(const char *k, size_t n)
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
inline qint64 writtenUtf16Length(const char *p, const char *end)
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

// True when bytes are well-formed UTF-8; length then gets the number of
// UTF-16 code units (the "characters" of a line).
bool measureUtf8(std::string_view bytes, qint64 &length);
// The offset of the first byte that is not well-formed UTF-8, or -1.
qint64 firstInvalidUtf8(std::string_view bytes);

// Appends text as a JSON string, quotes included.
void writeJsonString(const QString &text, ByteSink &out);
// The text of a string as writeJsonString or the copier writes it (without its quotes).
QString decodeJsonString(std::string_view written);

} // namespace JsonBytes
