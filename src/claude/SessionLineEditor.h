#pragma once

#include "claude/ByteSink.h"

#include <QString>

#include <memory>
#include <optional>
#include <string_view>

// Reads one line of a Claude session file as JSON and writes it back in compact
// form, applying the edits of pruning or stubbing on the way, or finds the
// prompt of a user entry.
//
// The line is never turned into a tree: JsonLineCopier copies values from the
// input as they are met, so numbers keep their spelling and members their
// order, and the rules in SessionEditRules pick the strings to empty and the
// attachments to replace. Strings are written the way claude writes them.
//
// A line that is not one JSON value, or that repeats a member name within one
// object (the tool never writes that, and such a line has no single meaning),
// does not decode: the caller keeps its text as it is.
class SessionLineEditor
{
public:
    struct Outcome
    {
        bool decoded = false;
        bool isObject = false;
        bool hasThinkingBlock = false; // prune
        int signaturesBlanked = 0;
        int editCopiesBlanked = 0;
        bool stubbed = false;
        std::optional<QString> userPrompt; // prompt
    };

    SessionLineEditor();
    ~SessionLineEditor();
    SessionLineEditor(const SessionLineEditor &) = delete;
    SessionLineEditor &operator=(const SessionLineEditor &) = delete;

    // Appends the compact form of line to out, blanking the signatures of
    // thinking blocks and the copies of edited text in tool results (each can
    // be left out; with both left out, this only looks for thinking blocks).
    // When the line does not decode, out is left as it was.
    Outcome prune(std::string_view line, ByteSink &out, bool blankSignatures = true, bool blankEditCopies = true);
    // The same for a line already in the compact form a rewrite writes, as
    // UnchangedLineScanner tells: its strings are copied without a look at
    // their characters. Any other line comes out wrong.
    Outcome pruneCompact(std::string_view line, ByteSink &out, bool blankSignatures = true);
    // Appends the compact form of line to out with its large attachments replaced.
    Outcome stub(std::string_view line, ByteSink &out);
    // The prompt of the line when it is a user entry; scratch is working room.
    Outcome readPrompt(std::string_view line, ByteSink &scratch);

    struct Scratch; // working memory kept from line to line

private:
    Outcome _prune(std::string_view line, ByteSink &out, bool blankSignatures, bool blankEditCopies, bool compact);

    std::unique_ptr<Scratch> _scratch;
};
