#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// Reading the members of claude's JSON lines.
namespace JsonFields {

// A member's text when it is a string, else "".
inline QString text(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

// value as one line of JSON; bytes that are not UTF-8 become U+FFFD.
inline std::string compact(const nlohmann::json &value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace JsonFields
