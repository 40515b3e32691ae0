#include "claude/Conversation.h"

QStringList Conversation::modeArguments() const
{
    switch (_kind) {
    case Kind::mostRecent:
        return {QStringLiteral("-c")};
    case Kind::resume:
        return {QStringLiteral("-r"), _session->text()};
    case Kind::fresh:
        break;
    }
    return {};
}
