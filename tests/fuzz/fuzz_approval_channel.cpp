// The approval channel: claude's output lines read into requests, and the
// answers written back.
// - a line that is a tool request (a control_request of subtype can_use_tool
//   with an ID and a tool name) is read as one;
// - every answer written is one line of valid JSON that names the request by
//   its exact ID and carries what was decided; a request that cannot be read
//   whole is refused the same way;
// - a session grant reads back as what was offered.
#include "claude/LenientJson.h"
#include "claude/OutputLineReader.h"
#include "claude/PermissionChannel.h"
#include "claude/StreamEventReader.h"
#include "telegram/ApprovalTexts.h"

#include "support/FuzzCheck.h"
#include "support/ReferenceJson.h"

#include <cstdint>

using ReferenceJson::Value;
using json = nlohmann::json;

namespace {

// The request a line holds, as the reference reads it.
const Value *requestIn(const Value &line)
{
    if (!line.isObject() || !line.find(u"type") || !line.find(u"type")->isString(u"control_request"))
        return nullptr;
    const Value *id = line.find(u"request_id");
    const Value *body = line.find(u"request");
    if (!id || !id->isString() || id->text.empty() || !body || !body->isObject())
        return nullptr;
    const Value *subtype = body->find(u"subtype");
    const Value *tool = body->find(u"tool_name");
    if (!subtype || !subtype->isString(u"can_use_tool") || !tool || !tool->isString() || tool->text.empty())
        return nullptr;
    return body;
}

const Value *path(const Value &value, std::initializer_list<std::u16string_view> names)
{
    const Value *at = &value;
    for (const std::u16string_view name : names) {
        if (!at->isObject())
            return nullptr;
        at = at->find(name);
        if (!at)
            return nullptr;
    }
    return at;
}

// One line, its break last and only there, of JSON the reference reads.
Value checkedLine(const QByteArray &line)
{
    FUZZ_CHECK(line.endsWith('\n') && line.count('\n') == 1 && !line.contains('\r'), "an answer is one line");
    const ReferenceJson::Parsed parsed = ReferenceJson::parse(std::string_view(line.constData(), size_t(line.size() - 1)));
    FUZZ_CHECK(parsed.value && !parsed.duplicateNames && parsed.value->isObject(), "an answer is a JSON object");
    return *parsed.value;
}

void checkAnswer(const PermissionRequest &request, const std::u16string &requestId, const json &response)
{
    const QByteArray line = PermissionChannel::responseLine(request.requestId, response);
    const Value written = checkedLine(line);
    FUZZ_CHECK(path(written, {u"type"}) && path(written, {u"type"})->isString(u"control_response"), "a control response");
    const Value *id = path(written, {u"response", u"request_id"});
    FUZZ_CHECK(id && id->isString(requestId), "an answer names the request by its exact ID");
    FUZZ_CHECK(path(written, {u"response", u"subtype"}) && path(written, {u"response", u"subtype"})->isString(u"success"),
               "an answer is a success response");
    const json back = json::parse(line.constData(), line.constData() + line.size() - 1);
    FUZZ_CHECK(back["response"]["response"] == response, "an answer carries the decision as it was made");
}

void checkDenial(const PermissionRequest &request, const std::u16string &requestId, const QString &message, bool interrupt)
{
    const json response = PermissionChannel::deny(message, interrupt);
    checkAnswer(request, requestId, response);
    const Value written = checkedLine(PermissionChannel::responseLine(request.requestId, response));
    const Value *text = path(written, {u"response", u"response", u"message"});
    FUZZ_CHECK(text && text->isString(ReferenceJson::units(message)), "a refusal's reason keeps every character");
}

void checkRequest(const PermissionRequest &request, const std::u16string &requestId, const QString &freeText)
{
    checkAnswer(request, requestId, PermissionChannel::allow(request.input));
    checkDenial(request, requestId, ApprovalTexts::deniedMessage, false);
    checkDenial(request, requestId, ApprovalTexts::cancelledMessage, true);
    checkDenial(request, requestId, ApprovalTexts::replyMessage(freeText), false);
    checkDenial(request, requestId, ApprovalTexts::timeoutMessage(std::chrono::minutes(15)), false);

    if (const std::optional<SessionGrant> grant = SessionGrant::offeredBy(request)) {
        FUZZ_CHECK(!grant->isEmpty(), "a grant on offer grants something");
        const json permissions = grant->updatedPermissions();
        checkAnswer(request, requestId, PermissionChannel::allow(request.input, permissions));
        const SessionGrant granted = SessionGrant::grantedBy(permissions);
        FUZZ_CHECK(granted.rules == grant->rules && granted.acceptEdits == grant->acceptEdits,
                   "a session grant reads back as what was offered");
    }

    const QList<ToolQuestion> questions = ToolQuestion::of(request);
    QList<std::pair<QString, QString>> labels;
    QList<std::pair<QString, QString>> free;
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const ToolQuestion &question = questions[i];
        FUZZ_CHECK(!question.question.isEmpty() && !question.options.isEmpty(), "a question can be answered");
        QStringList all;
        for (const ToolQuestion::Option &option : question.options)
            all << option.label;
        labels.append({question.question, all.join(QStringLiteral(", "))});
        free.append({question.question, freeText});
        (void)ApprovalTexts::questionMessage(question, i, questions.size());
    }
    checkAnswer(request, requestId, PermissionChannel::allow(ToolQuestion::answeredInput(request, labels)));
    checkAnswer(request, requestId, PermissionChannel::allow(ToolQuestion::answeredInput(request, free)));

    const Value interrupt = checkedLine(PermissionChannel::interruptLine(request.requestId));
    FUZZ_CHECK(path(interrupt, {u"request_id"}) && path(interrupt, {u"request_id"})->isString(requestId)
                   && path(interrupt, {u"request", u"subtype"})
                   && path(interrupt, {u"request", u"subtype"})->isString(u"interrupt"),
               "an interrupt names the request by its exact ID");

    (void)PermissionChannel::waitingText(request);
    (void)ApprovalTexts::requestMessage(request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    OutputLineReader lines;
    QStringList read = lines.feed(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    read += lines.finish();

    StreamEventReader reader;
    for (const QString &line : read) {
        const StreamEventReader::Event event = reader.readLine(line);
        const QByteArray utf8 = line.toUtf8();
        const ReferenceJson::Parsed parsed = ReferenceJson::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
        const Value *expected = parsed.value && !parsed.duplicateNames ? requestIn(*parsed.value) : nullptr;

        std::optional<PermissionRequest> request;
        if (event.kind == StreamEventReader::Event::Kind::other && !event.unreadable) {
            request = PermissionRequest::fromLine(event.object);
        } else if (event.kind == StreamEventReader::Event::Kind::other) {
            // A request not read whole can only be refused, by the ID it
            // was read with. Nested deeper than the readers go, it is not
            // read whole on purpose.
            FUZZ_CHECK(!expected || parsed.depth > LenientJson::maxDepth, "a tool request that is JSON is read whole");
            if (const std::optional<PermissionRequest> head = PermissionRequest::headOf(event.object))
                checkDenial(*head, ReferenceJson::units(head->requestId), line, false);
            continue;
        }
        if (expected)
            FUZZ_CHECK(request.has_value(), "a tool request is read");
        if (!request)
            continue;
        // claude's reader took the line: the reference must know the request
        // too, but for what is the reader's own choice (a byte-order mark
        // before the line, a nesting deeper than the reference goes, which
        // of a repeated member counts).
        if (!parsed.value) {
            FUZZ_CHECK(utf8.startsWith("\xEF\xBB\xBF") || parsed.depth > 2000, "a request is read from JSON only");
            continue;
        }
        if (parsed.duplicateNames)
            continue;
        FUZZ_CHECK(expected, "only tool requests are read as requests");
        const std::u16string requestId = ReferenceJson::units(request->requestId);
        FUZZ_CHECK(requestId == ReferenceJson::withoutLoneSurrogates(parsed.value->find(u"request_id")->text),
                   "the request's ID is read exactly (a lone surrogate as U+FFFD)");
        FUZZ_CHECK(ReferenceJson::units(request->toolName)
                       == ReferenceJson::withoutLoneSurrogates(expected->find(u"tool_name")->text),
                   "the tool's name is read exactly");
        checkRequest(*request, requestId, line);
    }
    return 0;
}
