#pragma once

#include "claude/Utf8ChunkDecoder.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <string>

// Reading the members of JSON values: claude's lines, the Bot API's answers,
// the settings file.
namespace JsonFields {

// The text of a JSON string, every character of it: QString::fromStdString
// takes a U+FEFF at the start for a byte-order mark and drops it.
template <class Json>
QString textOf(const Json &string)
{
    const std::string &bytes = string.template get_ref<const std::string &>();
    return Utf8ChunkDecoder::decodeAll(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

// A member's text when it is a string, else "".
inline QString text(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return QString();
    return textOf(*it);
}

// value as one line of JSON; bytes that are not UTF-8 become U+FFFD.
inline std::string compact(const nlohmann::json &value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace JsonFields
