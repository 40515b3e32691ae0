#include "telegram/ApprovalTexts.h"

#include "claude/JsonFields.h"
#include "claude/PermissionChannel.h"
#include "claude/StreamEventReader.h"
#include "telegram/TelegramText.h"

#include <QStringList>

using nlohmann::json;

namespace {

// Longest excerpts of what claude sends, shown in a request or a question.
// Every field is cut, and the whole message too, so that it fits into one
// Telegram message even with the longest outcome appended when it is decided.
constexpr qsizetype commandLength = 1500;
constexpr qsizetype excerptLength = 600;
constexpr qsizetype jsonLength = 800;
constexpr qsizetype nameLength = 100;     // a tool's name, a question's header
constexpr qsizetype descriptionLength = 200;
constexpr qsizetype pathLength = 500;
constexpr qsizetype urlLength = 1000;
constexpr qsizetype questionLength = 1000;
constexpr qsizetype optionLength = 200;
constexpr qsizetype optionDescriptionLength = 300;
constexpr qsizetype buttonLength = 64;

QString cut(const QString &text, qsizetype length)
{
    return TelegramText::truncate(text, length);
}

// text cut so that it is at most limit long, its "..." included.
QString within(const QString &text, qsizetype limit)
{
    const qsizetype ellipsis = 3;
    return text.size() <= limit ? text : cut(text, limit - ellipsis);
}

QString compactJson(const json &value)
{
    return QString::fromStdString(JsonFields::compact(value));
}

QString filePathOf(const json &input)
{
    const QString path = JsonFields::text(input, "file_path");
    return path.isEmpty() ? JsonFields::text(input, "notebook_path") : path;
}

QString toolNameShown(const PermissionRequest &request)
{
    return cut(request.toolName, nameLength);
}

bool isFileTool(const QString &tool)
{
    return tool == QLatin1String("Read") || PermissionChannel::isFileEditTool(tool);
}

// The part of the input that says what the call does.
QString subjectOf(const PermissionRequest &request)
{
    const QString &tool = request.toolName;
    const json &input = request.input;
    QString subject;
    if (tool == QLatin1String("Bash"))
        subject = JsonFields::text(input, "command");
    else if (isFileTool(tool))
        subject = filePathOf(input);
    else if (tool == QLatin1String("WebFetch"))
        subject = JsonFields::text(input, "url");
    else if (tool == QLatin1String("WebSearch"))
        subject = JsonFields::text(input, "query");
    return subject.isEmpty() ? compactJson(input) : subject;
}

QString bodyOf(const PermissionRequest &request)
{
    const QString &tool = request.toolName;
    const json &input = request.input;
    if (tool == QLatin1String("Bash") && !JsonFields::text(input, "command").isEmpty()) {
        const QString description = JsonFields::text(input, "description");
        const QString command = QStringLiteral("$ ") + cut(JsonFields::text(input, "command"), commandLength);
        return description.isEmpty() ? command : cut(description, descriptionLength) + QLatin1Char('\n') + command;
    }
    if (isFileTool(tool) && !filePathOf(input).isEmpty()) {
        QString body = QStringLiteral("📄 ") + cut(filePathOf(input), pathLength);
        if (tool == QLatin1String("Write") && input.contains("content")) {
            body += QStringLiteral("\n\n") + cut(JsonFields::text(input, "content"), excerptLength);
        } else if (tool == QLatin1String("Edit")) {
            body += QStringLiteral("\n\nReplace:\n") + cut(JsonFields::text(input, "old_string"), excerptLength / 2)
                    + QStringLiteral("\nWith:\n") + cut(JsonFields::text(input, "new_string"), excerptLength / 2);
        } else if (tool == QLatin1String("MultiEdit")) {
            const auto edits = input.find("edits");
            const qsizetype count = edits != input.end() && edits->is_array() ? qsizetype(edits->size()) : 0;
            body += QStringLiteral("\n\n") + QString::number(count) + QStringLiteral(" edit(s)");
        }
        return body;
    }
    if (tool == QLatin1String("WebFetch") && !JsonFields::text(input, "url").isEmpty())
        return QStringLiteral("🌐 ") + cut(JsonFields::text(input, "url"), urlLength);
    return cut(subjectOf(request), jsonLength);
}

} // namespace

namespace ApprovalTexts {

QString duration(std::chrono::milliseconds span)
{
    using namespace std::chrono;
    if (span >= minutes(1) && span % minutes(1) == milliseconds(0))
        return QString::number(duration_cast<minutes>(span).count()) + QStringLiteral(" min");
    if (span >= seconds(1))
        return QString::number(duration_cast<seconds>(span).count()) + QStringLiteral(" s");
    return QString::number(span.count()) + QStringLiteral(" ms");
}

QString timedOut(std::chrono::milliseconds timeout)
{
    return QStringLiteral("⌛ No answer within ") + duration(timeout) + QStringLiteral(": denied.");
}

QString replyMessage(const QString &text)
{
    return QStringLiteral("The user replied instead of answering: ") + text;
}

QString timeoutMessage(std::chrono::milliseconds timeout)
{
    return QStringLiteral("No answer from the user within ") + duration(timeout) + QLatin1Char('.');
}

QString requestMessage(const PermissionRequest &request)
{
    QString header = QStringLiteral("🔐 Claude wants to use ") + toolNameShown(request);
    if (!request.agentId.isEmpty())
        header += QStringLiteral(" (subagent)");
    return within(header + QLatin1Char('\n') + bodyOf(request), messageLength);
}

QString questionMessage(const ToolQuestion &question, qsizetype index, qsizetype count)
{
    QString text = QStringLiteral("❓ Claude asks");
    if (count > 1)
        text += QStringLiteral(" (") + QString::number(index + 1) + QLatin1Char('/') + QString::number(count)
                + QLatin1Char(')');
    if (!question.header.isEmpty())
        text += QStringLiteral(": ") + cut(question.header, nameLength);
    text += QLatin1Char('\n') + cut(question.question, questionLength) + QLatin1Char('\n');
    for (const ToolQuestion::Option &option : question.options) {
        text += QStringLiteral("\n• ") + cut(option.label, optionLength);
        if (!option.description.isEmpty() && option.description != option.label)
            text += QStringLiteral(": ") + cut(option.description, optionDescriptionLength);
    }
    // With many options the list is cut, never the line that says how to answer.
    const QString ending = question.multiSelect ? QStringLiteral("\n\nChoose any, then Done, or type your own answer.")
                                                : QStringLiteral("\n\nChoose one, or type your own answer.");
    return within(text, messageLength - ending.size()) + ending;
}

QString buttonLabel(const QString &label)
{
    return cut(label, buttonLength);
}

QString notShown(const PermissionRequest &request)
{
    return QStringLiteral("⚠️ Claude asked to use ") + toolNameShown(request)
           + QStringLiteral(", but the request could not be shown here, so it was refused.");
}

QString answered(const QString &answer)
{
    return QStringLiteral("✅ ") + cut(answer, excerptLength);
}

QString toggleLabel(const QString &label, bool checked)
{
    return (checked ? QStringLiteral("☑ ") : QStringLiteral("☐ ")) + buttonLabel(label);
}

QString logLine(const PermissionRequest &request)
{
    return request.toolName + QStringLiteral(": ") + StreamEventReader::_firstLine(subjectOf(request));
}

QString unreadableRequest(const QString &toolName)
{
    constexpr qsizetype toolLength = 100;
    const QString tool = toolName.isEmpty() ? QStringLiteral("a tool") : TelegramText::truncate(toolName, toolLength);
    return QStringLiteral("⚠️ Claude asked to use ") + tool
           + QStringLiteral(", but its request could not be read, so it was denied.");
}

} // namespace ApprovalTexts
