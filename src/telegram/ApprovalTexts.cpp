#include "telegram/ApprovalTexts.h"

#include "claude/JsonFields.h"
#include "claude/PermissionChannel.h"
#include "claude/StreamEventReader.h"
#include "telegram/TelegramText.h"

#include <QStringList>

using nlohmann::json;

namespace {

// Longest excerpts of tool input shown in a request; the whole message stays
// far below Telegram's limit.
constexpr qsizetype commandLength = 1500;
constexpr qsizetype excerptLength = 600;
constexpr qsizetype jsonLength = 800;

QString compactJson(const json &value)
{
    return QString::fromStdString(JsonFields::compact(value));
}

QString filePathOf(const json &input)
{
    const QString path = JsonFields::text(input, "file_path");
    return path.isEmpty() ? JsonFields::text(input, "notebook_path") : path;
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
        const QString command = QStringLiteral("$ ") + TelegramText::truncate(JsonFields::text(input, "command"), commandLength);
        return description.isEmpty() ? command : TelegramText::truncate(description, 200) + QLatin1Char('\n') + command;
    }
    if (isFileTool(tool) && !filePathOf(input).isEmpty()) {
        QString body = QStringLiteral("📄 ") + filePathOf(input);
        if (tool == QLatin1String("Write") && input.contains("content")) {
            body += QStringLiteral("\n\n") + TelegramText::truncate(JsonFields::text(input, "content"), excerptLength);
        } else if (tool == QLatin1String("Edit")) {
            body += QStringLiteral("\n\nReplace:\n") + TelegramText::truncate(JsonFields::text(input, "old_string"), excerptLength / 2)
                    + QStringLiteral("\nWith:\n") + TelegramText::truncate(JsonFields::text(input, "new_string"), excerptLength / 2);
        } else if (tool == QLatin1String("MultiEdit")) {
            const auto edits = input.find("edits");
            const qsizetype count = edits != input.end() && edits->is_array() ? qsizetype(edits->size()) : 0;
            body += QStringLiteral("\n\n") + QString::number(count) + QStringLiteral(" edit(s)");
        }
        return body;
    }
    if (tool == QLatin1String("WebFetch") && !JsonFields::text(input, "url").isEmpty())
        return QStringLiteral("🌐 ") + JsonFields::text(input, "url");
    return TelegramText::truncate(subjectOf(request), jsonLength);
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
    QString header = QStringLiteral("🔐 Claude wants to use ") + request.toolName;
    if (!request.agentId.isEmpty())
        header += QStringLiteral(" (subagent)");
    return header + QLatin1Char('\n') + bodyOf(request);
}

QString questionMessage(const ToolQuestion &question, qsizetype index, qsizetype count)
{
    QString text = QStringLiteral("❓ Claude asks");
    if (count > 1)
        text += QStringLiteral(" (") + QString::number(index + 1) + QLatin1Char('/') + QString::number(count)
                + QLatin1Char(')');
    if (!question.header.isEmpty())
        text += QStringLiteral(": ") + question.header;
    text += QLatin1Char('\n') + question.question + QLatin1Char('\n');
    for (const ToolQuestion::Option &option : question.options) {
        text += QStringLiteral("\n• ") + option.label;
        if (!option.description.isEmpty() && option.description != option.label)
            text += QStringLiteral(": ") + option.description;
    }
    text += question.multiSelect ? QStringLiteral("\n\nChoose any, then Done, or type your own answer.")
                                 : QStringLiteral("\n\nChoose one, or type your own answer.");
    return text;
}

QString answered(const QString &answer)
{
    return QStringLiteral("✅ ") + TelegramText::truncate(answer, excerptLength);
}

QString toggleLabel(const QString &label, bool checked)
{
    return (checked ? QStringLiteral("☑ ") : QStringLiteral("☐ ")) + label;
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
