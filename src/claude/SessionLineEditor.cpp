#include "claude/SessionLineEditor.h"

#include "claude/JsonLineCopier.h"
#include "claude/SessionEditRules.h"

#include <algorithm>

using SessionEdit::Span;

struct SessionLineEditor::Scratch
{
    std::vector<JsonCopy::KeyRecord> keys;   // member names of the objects being read
    std::vector<Span> blanks;                // string values to be written as ""
    std::vector<Span> signatures;            // of thinking blocks, until the entry is known
    std::vector<SessionEdit::StubRules::Member> members; // of the objects being stubbed
    ByteSink rebuilt;                        // a replaced attachment

    void clear()
    {
        keys.clear();
        blanks.clear();
        signatures.clear();
        members.clear();
    }
};

namespace {

// Copies line to out under rules; on failure out is cut back to where it was.
template<class Rules>
bool copyLine(std::string_view line, ByteSink &out, SessionLineEditor::Scratch &scratch, Rules &rules, bool &isObject,
              bool compact = false)
{
    const size_t mark = out.size();
    out.reserve(line.size() + 64);
    JsonLineCopier<Rules> copier(line.data(), line.data() + line.size(), out, scratch.keys, rules);
    copier.setCompactInput(compact);
    JsonCopy::Value top;
    if (!copier.copyText(top)) {
        out.truncate(mark);
        return false;
    }
    isObject = top.kind == JsonCopy::Kind::Object;
    return true;
}

// Every blank empties a string, so the line only shrinks and can be closed up in place.
void applyBlanks(std::vector<Span> &blanks, ByteSink &out)
{
    if (blanks.empty())
        return;
    std::sort(blanks.begin(), blanks.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    char *bytes = out.data();
    size_t written = blanks.front().start;
    for (size_t i = 0; i < blanks.size(); ++i) {
        bytes[written++] = '"';
        bytes[written++] = '"';
        const size_t from = blanks[i].end;
        const size_t to = i + 1 < blanks.size() ? blanks[i + 1].start : out.size();
        std::memmove(bytes + written, bytes + from, to - from);
        written += to - from;
    }
    out.truncate(written);
}

} // namespace

SessionLineEditor::SessionLineEditor() : _scratch(std::make_unique<Scratch>()) {}

SessionLineEditor::~SessionLineEditor() = default;

SessionLineEditor::Outcome SessionLineEditor::prune(std::string_view line, ByteSink &out, bool blankSignatures,
                                                   bool blankEditCopies)
{
    return _prune(line, out, blankSignatures, blankEditCopies, false);
}

SessionLineEditor::Outcome SessionLineEditor::pruneCompact(std::string_view line, ByteSink &out, bool blankSignatures)
{
    return _prune(line, out, blankSignatures, true, true);
}

SessionLineEditor::Outcome SessionLineEditor::_prune(std::string_view line, ByteSink &out, bool blankSignatures,
                                                    bool blankEditCopies, bool compact)
{
    Outcome outcome;
    _scratch->clear();
    SessionEdit::PruneRules rules(out, _scratch->blanks, _scratch->signatures, blankSignatures, blankEditCopies);
    outcome.decoded = copyLine(line, out, *_scratch, rules, outcome.isObject, compact);
    if (!outcome.decoded)
        return outcome;
    outcome.hasThinkingBlock = rules.hasThinkingBlock;
    outcome.signaturesBlanked = rules.signaturesBlanked;
    outcome.editCopiesBlanked = rules.editCopiesBlanked;
    applyBlanks(_scratch->blanks, out);
    return outcome;
}

SessionLineEditor::Outcome SessionLineEditor::stub(std::string_view line, ByteSink &out)
{
    Outcome outcome;
    _scratch->clear();
    SessionEdit::StubRules rules(out, _scratch->blanks, _scratch->members, _scratch->rebuilt, line.data() + line.size());
    outcome.decoded = copyLine(line, out, *_scratch, rules, outcome.isObject);
    if (!outcome.decoded)
        return outcome;
    outcome.stubbed = rules.replaced || !_scratch->blanks.empty();
    applyBlanks(_scratch->blanks, out);
    return outcome;
}

SessionLineEditor::Outcome SessionLineEditor::readPrompt(std::string_view line, ByteSink &scratch)
{
    Outcome outcome;
    _scratch->clear();
    SessionEdit::PromptRules rules(scratch, _scratch->blanks);
    outcome.decoded = copyLine(line, scratch, *_scratch, rules, outcome.isObject);
    if (outcome.decoded && rules.prompt) {
        const Span &prompt = *rules.prompt;
        outcome.userPrompt =
            JsonBytes::decodeJsonString(std::string_view(scratch.data() + prompt.start + 1, prompt.end - prompt.start - 2));
    }
    return outcome;
}
