#include "claude/UnchangedLineScanner.h"

#include "claude/JsonBytes.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// The bytes a look at a string's start needs: the quote, the longest name
// watched and the quote after it, then ':' and the quote of a value.
constexpr qint64 kStringStartBytes = 1 + 9 + 1;
constexpr qint64 kStubNameBytes = 1 + 6 + 1 + 2;
// The longest escape, and the longest UTF-8 sequence.
constexpr qint64 kEscapeBytes = 6;
constexpr qint64 kSequenceBytes = 4;

// What may follow a backslash: 1 for the short escapes, 2 for 'u'.
constexpr std::array<uint8_t, 256> kEscapeKinds = [] {
    std::array<uint8_t, 256> kinds{};
    for (const unsigned char c : {'"', '\\', 'b', 'f', 'n', 'r', 't'})
        kinds[c] = 1;
    kinds['u'] = 2;
    return kinds;
}();

// The control characters JSON.stringify writes as \u00XX, by XX ("00" to
// "1f", lower case): all but those with short escapes.
constexpr std::array<bool, 256> kControlDigit0 = [] {
    std::array<bool, 256> allowed{};
    for (const unsigned char c : {'0', '1', '2', '3', '4', '5', '6', '7', 'b', 'e', 'f'})
        allowed[c] = true;
    return allowed;
}();
constexpr std::array<bool, 256> kControlDigit1 = [] {
    std::array<bool, 256> allowed{};
    for (const unsigned char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'})
        allowed[c] = true;
    return allowed;
}();

// Whether the escape at p (a backslash, with at least kEscapeBytes from p on)
// is written as JSON.stringify writes it: the short forms, and \u with four
// lower-case digits for the other control characters.
inline bool isWrittenEscape(const char *p)
{
    const uint8_t kind = kEscapeKinds[static_cast<unsigned char>(p[1])];
    if (kind != 2)
        return kind == 1;
    if (p[2] != '0' || p[3] != '0')
        return false;
    const auto last = static_cast<unsigned char>(p[5]);
    return p[4] == '0' ? kControlDigit0[last] : p[4] == '1' && kControlDigit1[last];
}

// At the opening quote of a string: whether it is one of the names pruning
// empties (all three of nine letters). Reads kStringStartBytes.
bool isPrunedName(const char *quote)
{
    return quote[10] == '"'
           && (std::memcmp(quote + 1, "signature", 9) == 0 || std::memcmp(quote + 1, "newString", 9) == 0
               || std::memcmp(quote + 1, "oldString", 9) == 0);
}

// At the opening quote of a string: when it names a "data" or "base64" member
// whose value is a string, how far on that value's quote is, else 0. Reads
// kStubNameBytes.
int stubValueQuote(const char *quote)
{
    const auto isMember = [quote](const char *name, int length) {
        return quote[1 + length] == '"' && std::memcmp(quote + 1, name, size_t(length)) == 0
               && quote[2 + length] == ':' && quote[3 + length] == '"';
    };
    if (isMember("data", 4))
        return 1 + 4 + 1 + 1;
    if (isMember("base64", 6))
        return 1 + 6 + 1 + 1;
    return 0;
}

} // namespace

void UnchangedLineScanner::startLine()
{
    _offset = 0;
    _inString = false;
    _holdsEdits = false;
    _escapeCarry = false;
    _continuationCarry = 0;
    _valueQuote = -1;
    _valueStart = -1;
}

UnchangedLineScanner::Stop UnchangedLineScanner::stopAt(Stop stop, const char *p, const char *begin, const char *&at)
{
    _offset = offsetOf(p, begin);
    at = p;
    return stop;
}

void UnchangedLineScanner::noteString(const char *p, const char *begin)
{
    if (_edit == Edit::Prune) {
        _holdsEdits = _holdsEdits || isPrunedName(p);
        return;
    }
    const qint64 offset = offsetOf(p, begin);
    if (offset == _valueQuote) {
        _valueQuote = -1;
        _valueStart = offset + 1;
    } else if (const int distance = stubValueQuote(p)) {
        _valueQuote = offset + distance;
    }
}

bool UnchangedLineScanner::noteValueEnd(qint64 end)
{
    if (_valueStart < 0)
        return true;
    const bool attachment = end - _valueStart > attachmentBytes;
    _valueStart = -1;
    return !attachment;
}

UnchangedLineScanner::Stop UnchangedLineScanner::scan(const char *&at, const char *end)
{
#if defined(__SSE2__)
    return scanBlocks(at, end);
#else
    return scanPlain(at, end);
#endif
}

UnchangedLineScanner::Stop UnchangedLineScanner::scanPlain(const char *&at, const char *end)
{
    const char *const begin = at;
    const char *p = at;
    const qint64 startBytes = _edit == Edit::Prune ? kStringStartBytes : kStubNameBytes;
    for (;;) {
        if (!_inString) {
            // Between strings: ASCII without white space or backslashes.
            for (; p < end && *p != '"'; ++p) {
                const auto c = static_cast<unsigned char>(*p);
                if (c <= ' ' || c == '\\' || c >= 0x80)
                    return stopAt(c == '\n' ? Stop::LineEnd : Stop::Unsure, p, begin, at);
            }
            if (end - p < startBytes)
                return stopAt(Stop::NeedMore, p, begin, at);
            noteString(p, begin);
            ++p;
            _inString = true;
        }
        // In a string.
        for (;;) {
            p = JsonBytes::findStringStop(p, end);
            if (p == end)
                return stopAt(Stop::NeedMore, p, begin, at);
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c == '\\') {
                if (end - p < kEscapeBytes)
                    return stopAt(Stop::NeedMore, p, begin, at);
                if (!isWrittenEscape(p))
                    return stopAt(Stop::Unsure, p, begin, at);
                p += p[1] == 'u' ? 6 : 2;
                continue;
            }
            // A control character, a line break among them, has no place in a string.
            if (c < 0x20)
                return stopAt(Stop::Unsure, p, begin, at);
            if (end - p < kSequenceBytes)
                return stopAt(Stop::NeedMore, p, begin, at);
            const int length = JsonBytes::utf8Sequence(p, end);
            if (!length)
                return stopAt(Stop::Unsure, p, begin, at);
            p += length;
        }
        if (!noteValueEnd(offsetOf(p, begin)))
            return stopAt(Stop::Unsure, p, begin, at);
        ++p;
        _inString = false;
    }
}

#if defined(__SSE2__)

namespace {

// Of a 64-byte block, one bit per byte, the lowest for its first.
struct Block
{
    uint64_t quote = 0;
    uint64_t backslash = 0;
    uint64_t below = 0;   // below the space as signed bytes: control characters and non-ASCII
    uint64_t high = 0;    // non-ASCII
    uint64_t letterN = 0; // escaped, the line break
};

uint64_t bitsOf(__m128i marks)
{
    return uint64_t(unsigned(_mm_movemask_epi8(marks)));
}

__m128i load16(const char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The helpers below work through a block in four parts of 16 bytes, written
// out so that no compiler leaves a loop there.
template<typename Part>
void forEachPart(Part part)
{
    part(0);
    part(1);
    part(2);
    part(3);
}

Block loadBlock(const char *p)
{
    Block block;
    forEachPart([&](int index) {
        const __m128i bytes = load16(p + 16 * index);
        const int shift = 16 * index;
        const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
        const __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
        block.quote |= bitsOf(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))) << shift;
        block.backslash |= bitsOf(backslash) << shift;
        block.below |= bitsOf(below) << shift;
        block.high |= bitsOf(bytes) << shift;
        block.letterN |= bitsOf(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('n'))) << shift;
    });
    return block;
}

// The bytes of the block at p that are c.
uint64_t bytesAt(const char *p, char c)
{
    uint64_t marks = 0;
    forEachPart([&](int index) {
        marks |= bitsOf(_mm_cmpeq_epi8(load16(p + 16 * index), _mm_set1_epi8(c))) << (16 * index);
    });
    return marks;
}

// Whether the block at p holds neither a quote nor a backslash nor a byte
// below the space (as signed bytes: control characters and non-ASCII): in
// a string, text that goes on.
bool isPlainText(const char *p)
{
    __m128i stops = _mm_setzero_si128();
    forEachPart([&](int index) {
        const __m128i bytes = load16(p + 16 * index);
        stops = _mm_or_si128(stops, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                                  _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))));
    });
    return _mm_movemask_epi8(stops) == 0;
}

// Bit i is the parity of the bits up to i: set inside strings, given their quotes.
uint64_t prefixParity(uint64_t bits)
{
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

// The bytes of the block at p, which has non-ASCII bytes, where UTF-8 is not
// well-formed: a sequence cut short or a stray continuation byte, a byte that
// starts no sequence, or a second byte out of range for its first (overlong
// forms, surrogates, code points above U+10FFFF). high marks the non-ASCII
// bytes; required, the bytes that must continue a sequence begun in the block
// before; next gets those of the next block.
uint64_t utf8Faults(const char *p, uint64_t high, uint64_t required, uint64_t &next)
{
    uint64_t continuation = 0;
    uint64_t fromC2 = 0;
    uint64_t fromE0 = 0;
    uint64_t fromF0 = 0;
    uint64_t narrowing = 0;
    forEachPart([&](int index) {
        const __m128i bytes = load16(p + 16 * index);
        const int shift = 16 * index;
        // As signed bytes: 0x80..0xBF are -128..-65, 0xC2 is -62, 0xE0 -32
        // and 0xF0 -16; ASCII is above them all.
        const __m128i f0 = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(-17));
        continuation |= bitsOf(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64))) << shift;
        fromC2 |= bitsOf(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63))) << shift;
        fromE0 |= bitsOf(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-33))) << shift;
        fromF0 |= bitsOf(f0) << shift;
        narrowing |= bitsOf(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(0xE0))),
                                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(0xED)))),
                                         f0))
                     << shift;
    });
    const uint64_t leads = fromC2 & high;
    const uint64_t longer = fromE0 & high;
    const uint64_t longest = fromF0 & high;
    required |= (leads << 1) | (longer << 2) | (longest << 3);
    next = (leads >> 63) | (longer >> 62) | (longest >> 61);
    // 0xC0 and 0xC1 start no sequence.
    uint64_t faults = (required ^ continuation) | (high & ~continuation & ~leads);
    // A few first bytes narrow the range of the second (or start nothing):
    // they are rare, and looked at one by one.
    for (uint64_t rest = narrowing & high; rest; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        const auto first = static_cast<unsigned char>(p[i]);
        const auto second = static_cast<unsigned char>(p[i + 1]);
        if (first >= 0xF5 || (first == 0xE0 && second < 0xA0) || (first == 0xED && second > 0x9F)
            || (first == 0xF0 && second < 0x90) || (first == 0xF4 && second > 0x8F))
            faults |= uint64_t(1) << i;
    }
    return faults;
}

} // namespace

UnchangedLineScanner::Stop UnchangedLineScanner::scanBlocks(const char *&at, const char *end)
{
    const char *const begin = at;
    const char *p = at;
    while (end - p >= blockBytes + lookAheadBytes) {
        // Long texts and attachments are mostly blocks of nothing but text.
        if (_inString && !_escapeCarry && !_continuationCarry && isPlainText(p)) {
            if (_valueStart >= 0 && offsetOf(p, begin) + blockBytes - _valueStart > attachmentBytes)
                return stopAt(Stop::Unsure, p, begin, at);
            p += blockBytes;
            continue;
        }
        const Block block = loadBlock(p);

        // Escapes. Most are of a quote, a backslash or a line break; the
        // others get a look of their own.
        bool escapeCarry = false;
        const uint64_t escaped = JsonBytes::escapedBytes(block.backslash, _escapeCarry, escapeCarry);
        uint64_t faults = 0;
        const uint64_t checkedBefore = _escapeCarry ? 1 : 0;
        for (uint64_t others = escaped & ~checkedBefore & ~(block.quote | block.backslash | block.letterN); others;
             others &= others - 1) {
            const int i = std::countr_zero(others);
            if (!isWrittenEscape(p + i - 1))
                faults |= uint64_t(1) << (i - 1);
        }
        if (escapeCarry) {
            const char next = p[blockBytes];
            if (next != '"' && next != '\\' && next != 'n' && !isWrittenEscape(p + blockBytes - 1))
                faults |= uint64_t(1) << 63;
        }

        const uint64_t realQuotes = block.quote & ~escaped;
        const uint64_t before = _inString ? ~uint64_t(0) : 0;
        const uint64_t inside = realQuotes ? prefixParity(realQuotes) ^ before : before;
        const uint64_t opening = realQuotes & inside;
        // Between strings: ASCII without white space or backslashes.
        if (const uint64_t between = ~inside & ~realQuotes)
            faults |= between & (block.below | block.backslash | bytesAt(p, ' '));
        uint64_t continuation = 0;
        if (block.high)
            faults |= utf8Faults(p, block.high, _continuationCarry, continuation);
        else
            faults |= _continuationCarry;

        uint64_t prunedNames = 0;
        if (_edit == Edit::Prune) {
            for (uint64_t names = opening ? opening & bytesAt(p + 10, '"') : 0; names; names &= names - 1) {
                const int i = std::countr_zero(names);
                if (isPrunedName(p + i))
                    prunedNames |= uint64_t(1) << i;
            }
        } else if (opening || _valueQuote >= 0 || _valueStart >= 0) {
            faults |= watchValues(p, offsetOf(p, begin), realQuotes, opening);
        }

        // The line is what comes before its first control character, which
        // ends it when it is a line break between strings.
        const uint64_t control = block.below & ~block.high;
        const uint64_t line = control ? (control & (0 - control)) - 1 : ~uint64_t(0);
        _holdsEdits = _holdsEdits || (prunedNames & line);
        if (faults & line)
            return stopAt(Stop::Unsure, p + std::countr_zero(faults & line), begin, at);
        if (control) {
            const int i = std::countr_zero(control);
            const bool lineEnd = p[i] == '\n' && !((inside >> i) & 1);
            return stopAt(lineEnd ? Stop::LineEnd : Stop::Unsure, p + i, begin, at);
        }
        _inString = (inside >> 63) & 1;
        _escapeCarry = escapeCarry;
        _continuationCarry = continuation;
        p += blockBytes;
    }
    // The rest a byte at a time, unless an escape or a character crosses into it.
    if (_escapeCarry || _continuationCarry)
        return stopAt(Stop::NeedMore, p, begin, at);
    _offset = offsetOf(p, begin);
    at = p;
    return scanPlain(at, end);
}

uint64_t UnchangedLineScanner::watchValues(const char *p, qint64 base, uint64_t realQuotes, uint64_t opening)
{
    uint64_t faults = 0;
    uint64_t names = opening ? opening & (bytesAt(p + 5, '"') | bytesAt(p + 7, '"')) : 0;
    for (;;) {
        if (_valueStart < 0 && _valueQuote >= 0 && _valueQuote < base + blockBytes) {
            _valueStart = _valueQuote + 1;
            _valueQuote = -1;
        }
        if (_valueStart >= 0) {
            const qint64 from = _valueStart - base;
            const uint64_t closing = from <= 0 ? realQuotes : from >= blockBytes ? 0 : realQuotes & (~uint64_t(0) << from);
            if (!closing) {
                // Still open at the end of the block, and long already.
                if (base + blockBytes - _valueStart > attachmentBytes)
                    faults |= uint64_t(1) << 63;
                break;
            }
            const int i = std::countr_zero(closing);
            if (!noteValueEnd(base + i))
                faults |= uint64_t(1) << i;
            // Only names after the value are left to look at.
            names &= ~((uint64_t(2) << i) - 1);
            continue;
        }
        if (!names)
            break;
        const int i = std::countr_zero(names);
        names &= names - 1;
        if (const int distance = stubValueQuote(p + i))
            _valueQuote = base + i + distance;
    }
    return faults;
}

#endif
