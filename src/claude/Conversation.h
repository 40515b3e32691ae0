#pragma once

#include "claude/SessionId.h"

#include <QStringList>

#include <optional>

// The conversation a one-shot run of claude goes on with: the folder's most
// recent one ("-c"), a chosen session ("-r" and its ID), or a fresh one.
class Conversation
{
public:
    static Conversation mostRecent() { return Conversation(Kind::mostRecent, std::nullopt); }
    static Conversation fresh() { return Conversation(Kind::fresh, std::nullopt); }
    static Conversation resume(SessionId session) { return Conversation(Kind::resume, std::move(session)); }

    bool isFresh() const { return _kind == Kind::fresh; }
    // The session it resumes; none for the others.
    const std::optional<SessionId> &session() const { return _session; }
    // What tells claude which conversation to go on with, before "-p".
    QStringList modeArguments() const;

private:
    enum class Kind { mostRecent, fresh, resume };
    Conversation(Kind kind, std::optional<SessionId> session) : _kind(kind), _session(std::move(session)) {}

    Kind _kind;
    std::optional<SessionId> _session;
};
