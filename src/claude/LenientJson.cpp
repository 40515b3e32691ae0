#include "claude/LenientJson.h"

#include "claude/JsonBytes.h"
#include "claude/Utf8ChunkDecoder.h"

#include <cstring>
#include <string>
#include <vector>

using json = nlohmann::json;

namespace LenientJson {

namespace {

bool isHighSurrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// text with what no JSON reader takes turned into U+FFFD: bytes that are not
// UTF-8, and surrogate escapes that are not half of a pair. The result is text
// itself when nothing needs mending, else storage.
std::string_view mended(std::string_view text, std::string &storage)
{
    std::string_view view = text;
    bool owning = false;
    if (JsonBytes::firstInvalidUtf8(text) >= 0) {
        storage = Utf8ChunkDecoder::decodeAll(QByteArrayView(text.data(), qsizetype(text.size()))).toStdString();
        view = storage;
        owning = true;
    }
    // Outside strings valid JSON holds no backslash, so every one met here
    // starts an escape and the escapes are walked pair by pair.
    for (size_t at = view.find('\\'); at != std::string_view::npos; at = view.find('\\', at)) {
        const char *p = view.data() + at;
        const char *end = view.data() + view.size();
        unsigned unit = 0;
        if (end - p < 2 || p[1] != 'u' || !JsonBytes::readHex4(p + 2, end, unit)) {
            at += 2;
            continue;
        }
        if (isHighSurrogate(unit)) {
            unsigned low = 0;
            if (end - p >= 12 && p[6] == '\\' && p[7] == 'u' && JsonBytes::readHex4(p + 8, end, low) && isLowSurrogate(low)) {
                at += 12;
                continue;
            }
        } else if (!isLowSurrogate(unit)) {
            at += 6;
            continue;
        }
        if (!owning) {
            storage.assign(view);
            view = storage;
            owning = true;
        }
        // The same length, so the view stays valid.
        std::memcpy(storage.data() + at + 2, "fffd", 4);
        at += 6;
    }
    return view;
}

// Builds the value from the reader's events like nlohmann's own builder, but
// leaves out containers nested deeper than maxDepth (their whole content), and
// keeps what it built when the text stops being JSON.
class TreeBuilder
{
public:
    json root;
    bool cut = false; // something nested too deep was left out

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t &) { return put(value); }
    bool string(json::string_t &value) { return put(std::move(value)); }
    bool binary(json::binary_t &value) { return put(json::binary(std::move(value))); }
    bool key(json::string_t &name)
    {
        if (_skipped == 0)
            _key = std::move(name);
        return true;
    }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const json::exception &) { return false; }

private:
    // Where a new value goes: the root, the member named by the last key, or
    // the end of the array being read. A container's address stays valid while
    // it is open, as nothing is added to its parent meanwhile.
    json *place(json value)
    {
        if (_open.empty()) {
            root = std::move(value);
            return &root;
        }
        json &parent = *_open.back();
        if (parent.is_object()) {
            json &member = parent[_key];
            member = std::move(value);
            return &member;
        }
        parent.push_back(std::move(value));
        return &parent.back();
    }
    bool put(json value)
    {
        if (_skipped == 0)
            place(std::move(value));
        return true;
    }
    bool open(json::value_t type)
    {
        if (_skipped > 0 || _open.size() >= size_t(maxDepth)) {
            ++_skipped;
            cut = true;
            return true;
        }
        _open.push_back(place(json(type)));
        return true;
    }
    bool close()
    {
        if (_skipped > 0)
            --_skipped;
        else if (!_open.empty())
            _open.pop_back();
        return true;
    }

    std::vector<json *> _open;
    std::string _key;
    size_t _skipped = 0; // depth inside a container that is left out
};

} // namespace

Reading read(std::string_view text)
{
    // nlohmann's reader takes a NUL byte for the end of the text and would
    // call what comes before it complete; JSON holds none, not even in a
    // string, so the text stops being JSON there.
    const size_t nul = text.find('\0');
    const bool hasNul = nul != std::string_view::npos;
    std::string storage;
    const std::string_view readable = mended(text.substr(0, nul), storage);
    TreeBuilder builder;
    const bool parsed = json::sax_parse(readable.data(), readable.data() + readable.size(), &builder);
    return Reading{std::move(builder.root), parsed && !builder.cut && !hasNul};
}

json parse(std::string_view text)
{
    Reading reading = read(text);
    if (!reading.complete)
        return json(json::value_t::discarded);
    return std::move(reading.value);
}

} // namespace LenientJson
