#include "claude/PermissionChannel.h"

#include "claude/JsonFields.h"

#include <QRegularExpression>

using nlohmann::json;

namespace {

// A tool name that can head an --allowedTools rule: it never reads as an option.
bool isToolName(const QString &name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z][A-Za-z0-9_]*")));
    return pattern.match(name).hasMatch();
}

QByteArray compactLine(const json &value)
{
    return QByteArray::fromStdString(JsonFields::compact(value)) + '\n';
}

} // namespace

std::optional<PermissionRequest> PermissionRequest::headOf(const json &part)
{
    if (!part.is_object() || JsonFields::text(part, "type") != QLatin1String("control_request"))
        return std::nullopt;
    const auto body = part.find("request");
    if (body == part.end() || !body->is_object() || JsonFields::text(*body, "subtype") != QLatin1String("can_use_tool"))
        return std::nullopt;
    PermissionRequest request;
    request.requestId = JsonFields::text(part, "request_id");
    request.toolName = JsonFields::text(*body, "tool_name");
    if (request.requestId.isEmpty())
        return std::nullopt;
    return request;
}

std::optional<PermissionRequest> PermissionRequest::fromLine(const json &line)
{
    std::optional<PermissionRequest> request = headOf(line);
    if (!request || request->toolName.isEmpty())
        return std::nullopt;
    const json &body = *line.find("request");
    if (const auto input = body.find("input"); input != body.end() && input->is_object())
        request->input = *input;
    if (const auto suggestions = body.find("permission_suggestions"); suggestions != body.end() && suggestions->is_array())
        request->suggestions = *suggestions;
    request->toolUseId = JsonFields::text(body, "tool_use_id");
    request->agentId = JsonFields::text(body, "agent_id");
    return request;
}

QList<ToolQuestion> ToolQuestion::of(const PermissionRequest &request)
{
    QList<ToolQuestion> questions;
    const auto list = request.input.find("questions");
    if (list == request.input.end() || !list->is_array())
        return questions;
    for (const json &entry : *list) {
        if (!entry.is_object())
            continue;
        ToolQuestion question;
        question.question = JsonFields::text(entry, "question");
        question.header = JsonFields::text(entry, "header");
        const auto multiSelect = entry.find("multiSelect");
        question.multiSelect = multiSelect != entry.end() && multiSelect->is_boolean() && multiSelect->get<bool>();
        if (const auto options = entry.find("options"); options != entry.end() && options->is_array()) {
            for (const json &option : *options) {
                if (option.is_object() && !JsonFields::text(option, "label").isEmpty())
                    question.options.append(Option{JsonFields::text(option, "label"), JsonFields::text(option, "description")});
            }
        }
        if (!question.question.isEmpty() && !question.options.isEmpty())
            questions.append(question);
    }
    return questions;
}

json ToolQuestion::answeredInput(const PermissionRequest &request, const QList<std::pair<QString, QString>> &answers)
{
    json input = request.input;
    json map = json::object();
    for (const auto &[question, answer] : answers)
        map[question.toStdString()] = answer.toStdString();
    input["answers"] = map;
    return input;
}

json SessionGrant::updatedPermissions() const
{
    json entries = json::array();
    if (!rules.isEmpty()) {
        json ruleList = json::array();
        for (const QString &rule : rules) {
            const qsizetype open = rule.indexOf(QLatin1Char('('));
            if (open < 0) {
                ruleList.push_back({{"toolName", rule.toStdString()}});
            } else {
                ruleList.push_back({{"toolName", rule.left(open).toStdString()},
                                    {"ruleContent", rule.mid(open + 1).chopped(1).toStdString()}});
            }
        }
        entries.push_back({{"type", "addRules"}, {"rules", ruleList}, {"behavior", "allow"}, {"destination", "session"}});
    }
    if (acceptEdits)
        entries.push_back({{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}});
    return entries;
}

std::optional<SessionGrant> SessionGrant::offeredBy(const PermissionRequest &request)
{
    SessionGrant grant;
    bool offersEdits = false;
    for (const json &suggestion : request.suggestions) {
        if (!suggestion.is_object())
            continue;
        const QString type = JsonFields::text(suggestion, "type");
        if (type == QLatin1String("setMode") && JsonFields::text(suggestion, "mode") == QLatin1String("acceptEdits"))
            offersEdits = true;
        if (type != QLatin1String("addRules") || JsonFields::text(suggestion, "behavior") != QLatin1String("allow"))
            continue;
        const auto rules = suggestion.find("rules");
        if (rules == suggestion.end() || !rules->is_array())
            continue;
        for (const json &rule : *rules) {
            if (!rule.is_object())
                continue;
            const QString tool = JsonFields::text(rule, "toolName");
            if (!isToolName(tool))
                continue;
            const auto content = rule.find("ruleContent");
            const QString text = content != rule.end() && content->is_string()
                                     ? tool + QLatin1Char('(') + JsonFields::text(rule, "ruleContent") + QLatin1Char(')')
                                     : tool;
            if (!grant.rules.contains(text))
                grant.rules << text;
        }
    }
    // Rules are the narrower grant; the edit mode only stands in for a file
    // edit that offers no rule.
    if (grant.rules.isEmpty() && offersEdits && PermissionChannel::isFileEditTool(request.toolName))
        grant.acceptEdits = true;
    if (grant.isEmpty())
        return std::nullopt;
    return grant;
}

SessionGrant SessionGrant::grantedBy(const json &updatedPermissions)
{
    SessionGrant grant;
    if (!updatedPermissions.is_array())
        return grant;
    for (const json &entry : updatedPermissions) {
        if (!entry.is_object() || JsonFields::text(entry, "destination") != QLatin1String("session"))
            continue;
        const QString type = JsonFields::text(entry, "type");
        if (type == QLatin1String("setMode") && JsonFields::text(entry, "mode") == QLatin1String("acceptEdits")) {
            grant.acceptEdits = true;
        } else if (type == QLatin1String("addRules") && JsonFields::text(entry, "behavior") == QLatin1String("allow")) {
            PermissionRequest asOffer;
            asOffer.suggestions = json::array({entry});
            if (const auto offered = offeredBy(asOffer))
                grant.rules << offered->rules;
        }
    }
    return grant;
}

namespace PermissionChannel {

json allow(const json &updatedInput, const json &updatedPermissions)
{
    json response = {{"behavior", "allow"}, {"updatedInput", updatedInput}};
    if (updatedPermissions.is_array() && !updatedPermissions.empty())
        response["updatedPermissions"] = updatedPermissions;
    return response;
}

json deny(const QString &message, bool interrupt)
{
    json response = {{"behavior", "deny"}, {"message", message.toStdString()}};
    if (interrupt)
        response["interrupt"] = true;
    return response;
}

QByteArray responseLine(const QString &requestId, const json &response)
{
    return compactLine({{"type", "control_response"},
                        {"response", {{"subtype", "success"}, {"request_id", requestId.toStdString()}, {"response", response}}}});
}

QByteArray interruptLine(const QString &requestId)
{
    return compactLine(
        {{"type", "control_request"}, {"request_id", requestId.toStdString()}, {"request", {{"subtype", "interrupt"}}}});
}

QString waitingText(const PermissionRequest &request)
{
    if (request.isQuestion())
        return QStringLiteral("❓ Waiting for your answer");
    return QStringLiteral("✋ Waiting for your approval: ") + request.toolName;
}

} // namespace PermissionChannel

bool PermissionChannel::isFileEditTool(const QString &tool)
{
    return tool == QLatin1String("Write") || tool == QLatin1String("Edit") || tool == QLatin1String("MultiEdit")
           || tool == QLatin1String("NotebookEdit");
}
