#pragma once

#include <QString>

#include <optional>

// The ID of one of claude's sessions, as it may reach "-r": letters, digits,
// "-" and "_" only, and not starting with "-" ("-r" takes an optional value,
// so "-r --help" would read the ID as an option). Only parse() makes one, so
// an ID that comes from outside (a button's data) is checked once, where it
// comes in, and whatever holds a SessionId holds a safe one.
class SessionId
{
public:
    static std::optional<SessionId> parse(const QString &text);

    const QString &text() const { return _text; }
    bool operator==(const SessionId &other) const { return _text == other._text; }

private:
    explicit SessionId(QString text) : _text(std::move(text)) {}

    QString _text;
};
