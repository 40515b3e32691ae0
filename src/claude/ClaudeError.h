#pragma once

#include <QString>

#include <stdexcept>

// A failure of the claude integration; what() is the text shown to the user.
class ClaudeError : public std::runtime_error
{
public:
    explicit ClaudeError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};
