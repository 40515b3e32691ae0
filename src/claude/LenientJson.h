#pragma once

#include "claude/JsonLineCopier.h"

#include <nlohmann/json.hpp>

#include <string_view>

// How the application reads the JSON text of its peers (claude's output lines,
// the Bot API's answers). Where a strict reader would refuse the whole text for
// one character, this one reads the character as U+FFFD and keeps the rest:
// claude writes lone surrogates as escapes ("\ud83d" of an emoji cut in
// half), which JSON readers refuse, and text that is not UTF-8 can come from
// anywhere. Values nested deeper than maxDepth are left out, so that nothing
// read this way can exhaust the stack when it is later copied or written out.
namespace LenientJson {

// Containers nested deeper than this are left out: the session editor's limit.
constexpr int maxDepth = JsonCopy::maxDepth;

struct Reading
{
    // What could be read: the whole value when complete; otherwise what was read
    // before the text stopped being JSON, with containers left open at that
    // point and without the values nested too deep. Null when nothing was read.
    nlohmann::json value;
    // The text held one JSON value and all of it was read.
    bool complete = false;
};

Reading read(std::string_view text);

// The value of text when it reads completely, else a discarded value
// (is_discarded()).
nlohmann::json parse(std::string_view text);

} // namespace LenientJson
