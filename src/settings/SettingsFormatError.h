#pragma once

#include <stdexcept>
#include <string>

// A settings file whose content does not have the expected shape.
class SettingsFormatError : public std::runtime_error
{
public:
    explicit SettingsFormatError(const std::string &what) : std::runtime_error(what) {}
};
