#pragma once

#include <QtGlobal>

#include <cstdint>

// Tells, a window of bytes at a time, whether pruning or stubbing would write
// a line of a session file back byte for byte, so that the line can be
// written as it was read, without ever being held whole.
//
// That is so when the line holds nothing the edit changes and is already in
// the compact form a rewrite writes (claude writes its lines that way): ASCII
// without white space between strings; in strings, well-formed UTF-8 and only
// the escapes JSON.stringify writes. Whether the line is one JSON value does
// not matter: one that is not is written back as it is anyway, once it is
// known to be UTF-8. Anything unusual is left to the editor, which needs the
// whole line: the scanner then answers Unsure.
//
// A compact line that holds names pruning empties ends as compact all the
// same, and holdsEdits() says so: SessionLineEditor::pruneCompact edits it
// without looking into its strings again.
class UnchangedLineScanner
{
public:
    enum class Edit {
        Prune, // empties the strings named "signature", "newString" and "oldString"
        Stub,  // empties or replaces long strings named "data" and "base64"
    };
    enum class Stop {
        LineEnd,  // at the line break: the line is compact, and stays as it is unless holdsEdits()
        Unsure,   // the line needs the editor
        NeedMore, // the bytes end before the line (or the look at a string's start) does:
                  // scan on from where it stopped, with more after it
    };

    // Strings of more bytes than this named "data" or "base64" may be
    // attachments (a character is at least one byte).
    static constexpr qint64 attachmentBytes = 1024;

    explicit UnchangedLineScanner(Edit edit) : _edit(edit) {}

    // Forgets the line scanned so far.
    void startLine();

    // After LineEnd, when pruning: whether the line holds a string named as
    // one that pruning empties.
    bool holdsEdits() const { return _holdsEdits; }

    // Scans the line on from at up to end and moves at to where it stopped.
    // After NeedMore, the next call goes on from there with the same bytes
    // (and more after them), wherever they are by then. Works through 64
    // bytes at a time with vector instructions where the machine has them
    // (SSE2 on x86-64), and stops up to blockBytes + lookAheadBytes short of
    // end; scanPlain does the rest, and all of it elsewhere.
    Stop scan(const char *&at, const char *end);
    // The same, a byte or a word at a time; stops at most lookAheadBytes short of end.
    Stop scanPlain(const char *&at, const char *end);

    static constexpr qint64 blockBytes = 64;
    static constexpr qint64 lookAheadBytes = 16;

private:
    // The line's offset of p, within the call that began at begin.
    qint64 offsetOf(const char *p, const char *begin) const { return _offset + (p - begin); }
    Stop stopAt(Stop stop, const char *p, const char *begin, const char *&at);
    // At the opening quote of a string: notes a name pruning empties, or
    // where the value of a "data" or "base64" member opens.
    void noteString(const char *p, const char *begin);
    // The value of a "data" or "base64" member that closes at end (the line's
    // offset of its closing quote): false when it may be an attachment.
    bool noteValueEnd(qint64 end);
#if defined(__SSE2__)
    // Whole blocks, up to where one more would need bytes past end.
    Stop scanBlocks(const char *&at, const char *end);
    // Watches the values of "data" and "base64" members in the block at p
    // (its line offset base); gives the bytes that end a value too long.
    uint64_t watchValues(const char *p, qint64 base, uint64_t realQuotes, uint64_t opening);
#endif

    Edit _edit;
    qint64 _offset = 0;      // of the byte the last scan stopped at, in the line
    bool _inString = false;
    bool _holdsEdits = false;
    // What the last block leaves for the next: whether its first byte is
    // escaped, and which of its first bytes must continue a UTF-8 sequence.
    bool _escapeCarry = false;
    uint64_t _continuationCarry = 0;
    qint64 _valueQuote = -1; // where the value of a "data" or "base64" member opens
    qint64 _valueStart = -1; // where that value's text starts, while it is being scanned
};
