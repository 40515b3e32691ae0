#pragma once

#include "claude/RateLimitReading.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// Reads what one run (or one interactive turn) of claude prints in the
// stream-json output format, line by line: progress texts for the live status
// message from assistant events, the readings of the usage limits from
// rate_limit_events, and the answer, which is the "result" text of the result
// event or, lacking one, the text blocks of the assistant events.
// With partial messages on, the text_delta of a stream_event gives the text of
// the message being written as it grows (a message_start begins a new one).
// Lines that are not JSON objects and events of other types are passed over.
// Of a line that cannot be read whole, what was read is used (its strings are
// whole): a result line read in part still ends the run, so that a turn never
// waits for a result that came.
class StreamEventReader
{
public:
    struct Event
    {
        enum class Kind { ignored, progress, result, rateLimit, other, textDelta };
        Kind kind = Kind::ignored;
        QString progress;       // progress: the text to show; textDelta: the message's text so far
        std::optional<RateLimitReading> rateLimit; // rateLimit: what the account's usage limits say
        nlohmann::json object;  // other: the event, for whoever wants it
        // The line is not whole JSON (or nests too deep); kind and object then
        // come from what was read of it.
        bool unreadable = false;
    };

    Event readLine(const QString &line);

    // The answer as it stands: the result text when one came, else the text blocks.
    QString answer() const;
    // The answer holds something besides white space.
    bool hasAnswer() const;
    // The tools whose use the result event lists as refused (its
    // permission_denials), each once, in order.
    QStringList deniedTools() const { return _deniedTools; }

    // The progress text of an assistant event, or none; appends its text
    // blocks to textBuffer. Only text values are read: a value of another
    // type (which can nest without limit) is never written out again.
    static std::optional<QString> _progressFromEvent(const nlohmann::json &event, QString &textBuffer);
    static QString _toolActivity(const nlohmann::json &block);
    // The first non-blank line of text, trimmed and cut to 100 characters.
    static QString _firstLine(const QString &text);

    static bool isBlank(QStringView text);
    // The log's note on a line that could not be read: its size and its start.
    static QString unreadableNote(const QString &line);

private:
    // A stream_event of the main agent: its text_delta (a textDelta), or other.
    void _readStreamEvent(const nlohmann::json &object, Event &event);

    QString _textBuffer;
    QString _messageText; // the text deltas of the message being written
    std::optional<QString> _result;
    QStringList _deniedTools;
};
