#include "telegram/BotTexts.h"

#include "claude/ClaudeSpawner.h"
#include "claude/SessionFiles.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace BotTexts {

namespace {

// before, then the time (as UTC text under its entity), then after.
TimedText timed(const QString &before, qint64 unixTime, const QString &after)
{
    const QString utc =
        QDateTime::fromSecsSinceEpoch(unixTime, Qt::UTC).toString(QStringLiteral("ddd d MMM, HH:mm")) + QStringLiteral(" UTC");
    // Day of the week and short time: a window resets within the week.
    return TimedText{before + utc + after, TgMessageEntity{QStringLiteral("date_time"), before.size(), utc.size(), std::nullopt,
                                                            std::nullopt, unixTime, QStringLiteral("wt")}};
}

} // namespace

TimedText usageLimitNotice(qint64 resetsAt)
{
    return timed(rateLimitNotice + QStringLiteral("\n\n🕒 The limit resets "), resetsAt, QStringLiteral("."));
}

TimedText limitHeld(qint64 resumesAt)
{
    return timed(QStringLiteral("⏳ Your message goes to Claude again "), resumesAt,
                 QStringLiteral(", a minute after the reset. /cancel or a new message drops it."));
}

TimedText usageWarning(double share, const QString &window, qint64 resetsAt)
{
    // Whole percents, never rounded up to a share not reached yet.
    const int percent = int(std::floor(share * 100 + 1e-6));
    return timed(QStringLiteral("⚠️ ") + QString::number(percent) + QStringLiteral(" % of your ") + window
                     + QStringLiteral(" limit is used; it resets "),
                 resetsAt, QStringLiteral("."));
}

QString deliveredLate(const QDateTime &readyAt)
{
    return QStringLiteral("Delivered late: the answer was ready at ") + readyAt.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString unsupportedFile(const QString &extension)
{
    return QStringLiteral("Unsupported file type (") + extension
           + QStringLiteral(").\n\nSupported formats: PDF, DOC, DOCX, RTF, MD, TXT, JSON, IPS, ZIP, MOV, MP4, M4A");
}

QString welcome(const QString &helpPageUrl)
{
    QString text = QStringLiteral(
        "🚀 *Welcome to Pendrel Vost!*\n\n"
        "I'm your personal coding assistant, powered by Claude Code running on your computer.\n\n"
        "*Quick tips to get started:*\n"
        "• Send me any coding task and I'll execute it in your project\n"
        "• Use clear, specific instructions for best results\n"
        "• I work best with version control (git) so you can review changes\n\n"
        "💡 *Pro tip:* When you code without me in this folder, use `claude -c` in your terminal for best "
        "continuity. This continues the same session so Claude remembers our previous work.\n\n"
        "*Try something like:*\n"
        "• \"Fix the TypeScript errors in src/\"\n"
        "• \"Add input validation to the login form\"\n"
        "• \"Run the tests and fix any failures\"\n\n"
        "*To cancel a command:*\n"
        "• \"/cancel\"\n\n");
    // Without an address a link would point nowhere; say so instead of
    // making one up.
    if (helpPageUrl.isEmpty())
        text += QStringLiteral("📖 Help & Guides: the help page address is not configured in this build.");
    else
        text += QStringLiteral("📖 [Help & Guides](") + helpPageUrl + QStringLiteral(")");
    text += QStringLiteral("\n\nHappy coding! 💻");
    return text;
}

QString help()
{
    return QStringLiteral("Commands:\n"
                          "/start - Welcome message\n"
                          "/status - Show bot status\n"
                          "/context - Show context size\n"
                          "/session - Show current session\n"
                          "/session clear - Reset to auto\n"
                          "/stub [KB] - Strip large attachments from session (default 50 KB)\n"
                          "/prune - Drop dead thinking signatures + dedupe edits (keeps history)\n"
                          "/cancel - Cancel current operation\n"
                          "/help - Show this help");
}

QString status(bool busy, const QString &projectPath)
{
    return QStringLiteral("Bot Status: Running\nClaude: ") + (busy ? QStringLiteral("Processing") : QStringLiteral("Ready"))
           + QStringLiteral("\nProject: ") + projectPath;
}

QString contextReport(const ContextSize &size)
{
    const QString percent = QString::number(double(size.contextTokens) / 200000.0 * 100.0, 'f', 1);
    return QStringLiteral("Context: ") + QString::number(size.contextTokens) + QStringLiteral(" tokens (") + percent
           + QStringLiteral("% of 200k)\n├ Cache read: ") + QString::number(size.cacheRead)
           + QStringLiteral("\n└ Cache create: ") + QString::number(size.cacheCreation);
}

QString currentSession(const QString &sessionId)
{
    return QStringLiteral("Current session: ") + shortSessionId(sessionId)
           + QStringLiteral("...\n\nUse /session clear to reset.");
}

QString stubStarting(qint64 thresholdKb)
{
    return QStringLiteral("Stubbing attachments >= ") + QString::number(thresholdKb)
           + QStringLiteral("KB from current session...");
}

QString stubDone(const StubResult &result, qint64 thresholdKb)
{
    return QStringLiteral("Done.\nSession: ") + shortSessionId(result.sessionId) + QStringLiteral("...\nThreshold: ")
           + QString::number(thresholdKb) + QStringLiteral(" KB\nStubbed ") + QString::number(result.stubbed)
           + QStringLiteral(" attachment(s)\n") + megabytes(result.bytesBefore) + QStringLiteral(" MB to ")
           + megabytes(result.bytesAfter) + QStringLiteral(" MB (saved ")
           + megabytes(result.bytesBefore - result.bytesAfter) + QStringLiteral(" MB)\nBackup saved as ")
           + result.backupName;
}

QString pruneDone(const PruneResult &result)
{
    return QStringLiteral("Done.\nSession: ") + shortSessionId(result.sessionId) + QStringLiteral("...\nRemoved ")
           + QString::number(result.signaturesRemoved) + QStringLiteral(" thinking signature(s)\nDeduped ")
           + QString::number(result.dedupedFields) + QStringLiteral(" edit field(s)\n") + megabytes(result.bytesBefore)
           + QStringLiteral(" MB to ") + megabytes(result.bytesAfter) + QStringLiteral(" MB (saved ")
           + megabytes(result.bytesBefore - result.bytesAfter)
           + QStringLiteral(" MB)\nNo conversation history removed.\nBackup saved as ") + result.backupName;
}

QString updateRequired(const QString &downloadPageUrl)
{
    QString text = QStringLiteral("🔄 *Update Required*\n\nA new version of Pendrel Vost is required to continue.\n\n"
                                  "Please update the desktop app to continue using the bot.\n\n👉 ");
    if (downloadPageUrl.isEmpty())
        text += QStringLiteral("Get it from the Pendrel Vost download page (its address is not configured in this build).");
    else
        text += downloadPageUrl;
    return text;
}

QString denialNote(const QStringList &tools)
{
    return QStringLiteral("🔒 Not allowed without your approval: ") + tools.join(QStringLiteral(", "))
           + QStringLiteral(". To allow it, switch on \"Skip Permission Prompts\" in the tray menu, or send the "
                            "request again as a text message without a chosen session (/session clear), where "
                            "Claude asks you in the chat.");
}

QString withDenialNote(const QString &answer, const QStringList &tools)
{
    if (tools.isEmpty())
        return answer;
    if (answer.trimmed().isEmpty())
        return denialNote(tools);
    return answer + QStringLiteral("\n\n") + denialNote(tools);
}

QString sessionChosenLog(const QString &choice)
{
    const QString shown = choice == QLatin1String("new") ? QStringLiteral("Start Fresh")
                                                         : shortSessionId(choice) + QStringLiteral("...");
    return QStringLiteral("Session chosen: ") + shown;
}

qint64 stubThresholdKb(const std::optional<QString> &text)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList words = text.value_or(QString()).trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    if (words.size() >= 2) {
        bool ok = false;
        const qint64 value = words[1].toLongLong(&ok);
        if (ok && value >= 1)
            return value;
    }
    return 50;
}

QString sessionArgument(const std::optional<QString> &text)
{
    if (!text)
        return QString();
    QStringList words = text->split(QLatin1Char(' '));
    words.removeFirst();
    return words.join(QLatin1Char(' ')).trimmed();
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

QString shortSessionId(const QString &sessionId)
{
    return sessionId.left(8);
}

QString extensionOf(const QString &fileName)
{
    const QString name = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QString();
    return name.mid(dot).toLower();
}

} // namespace BotTexts
