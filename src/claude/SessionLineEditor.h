#pragma once

#include <QString>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

// A growable byte buffer that lines are written into. Unlike std::string it
// hands out stable offsets, can be cut back to any earlier size cheaply, and
// grows with realloc without filling the new room: a buffer that grows to
// hold a line of many megabytes costs about the line, not twice it.
class ByteSink
{
public:
    ByteSink() = default;
    ~ByteSink() { std::free(_data); }
    ByteSink(const ByteSink &) = delete;
    ByteSink &operator=(const ByteSink &) = delete;

    size_t size() const { return _size; }
    const char *data() const { return _data; }
    char *data() { return _data; }
    std::string_view view() const { return {_data, _size}; }
    bool empty() const { return _size == 0; }
    void clear() { _size = 0; }
    void truncate(size_t size) { _size = size; }
    // Gives the memory back.
    void release()
    {
        std::free(_data);
        _data = nullptr;
        _size = _capacity = 0;
    }

    void reserve(size_t extra)
    {
        if (_size + extra > _capacity)
            _grow(_size + extra);
    }
    void put(char c)
    {
        if (_size == _capacity)
            _grow(_size + 1);
        _data[_size++] = c;
    }
    void append(const char *bytes, size_t length)
    {
        if (!length)
            return;
        reserve(length);
        std::memcpy(_data + _size, bytes, length);
        _size += length;
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }

private:
    void _grow(size_t needed)
    {
        size_t capacity = _capacity ? _capacity : 4096;
        while (capacity < needed)
            capacity *= 2;
        auto *grown = static_cast<char *>(std::realloc(_data, capacity));
        if (!grown)
            throw std::bad_alloc();
        _data = grown;
        _capacity = capacity;
    }

    char *_data = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;
};

// Reads one line of a Claude session file as JSON and writes it back in compact
// form, applying the edits of pruning or stubbing on the way.
//
// The line is never turned into a tree: values are copied from the input as they
// are met, so numbers keep their spelling and members their order, and the few
// edits that depend on members seen later are patched into the output when the
// line is complete. Strings are written the way JavaScript's JSON.stringify
// writes them, which is the form claude itself uses.
//
// A line that is not one JSON value, or that repeats a member name within one
// object (the tool never writes that, and such a line has no single meaning),
// does not decode: the caller keeps its text as it is.
class SessionLineEditor
{
public:
    enum class Mode {
        Plain, // re-encode only
        Prune, // blank thinking signatures (when asked) and duplicate edit copies
        Stub,  // replace large attachments with a note
    };

    struct Outcome
    {
        bool decoded = false;
        bool isObject = false;
        bool hasThinkingBlock = false; // Plain and Prune modes
        int signaturesBlanked = 0;
        int editCopiesBlanked = 0;
        bool stubbed = false;
        std::optional<QString> userPrompt; // Plain mode: the first prompt of a user entry
    };

    // Appends the compact form of line, with the edits of mode, to out. When the
    // line does not decode, out is left as it was and the outcome says so.
    // Pruning blanks the signatures of thinking blocks and the copies of edited
    // text in tool results; each can be left out.
    Outcome rewrite(std::string_view line, Mode mode, ByteSink &out, bool blankSignatures = true,
                    bool blankEditCopies = true);

    SessionLineEditor();
    ~SessionLineEditor();
    SessionLineEditor(const SessionLineEditor &) = delete;
    SessionLineEditor &operator=(const SessionLineEditor &) = delete;

    // Strings of more characters than this count as attachments when stubbing.
    static constexpr qsizetype attachmentChars = 1024;

    // True when bytes are well-formed UTF-8; length then gets the number of
    // UTF-16 code units (the "characters" of a line).
    static bool measureUtf8(std::string_view bytes, qint64 &length);
    // The offset of the first byte that is not well-formed UTF-8, or -1.
    static qint64 firstInvalidUtf8(std::string_view bytes);

    // Appends text as a JSON string, quotes included.
    static void writeJsonString(const QString &text, ByteSink &out);
    // The text of a string as this class writes it (without its quotes).
    static QString decodeJsonString(std::string_view written);

    struct Scratch; // working memory kept from line to line

private:
    std::unique_ptr<Scratch> _scratch;
};
