#pragma once

#include "telegram/TelegramTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

struct ContextSize;
struct PruneResult;
struct StubResult;

// The fixed texts a bot sends and the formatters that fill in the others, in
// one place; what the chats read is spelled here and nowhere else.
namespace BotTexts {

inline const QString refusal = QStringLiteral("You are not authorized to use this bot.");
inline const QString buttonRefusal = QStringLiteral("Not authorized");
inline const QString busyNotice =
    QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it.");
inline const QString rateLimitNotice = QStringLiteral("⚠️ Rate limit reached on all models. Please try again later.");
inline const QString thinking = QStringLiteral("Thinking...");
// What the status message of a prompt in work says once the bot was stopped.
inline const QString stoppedStatus = QStringLiteral("⏹ The bot was stopped before Claude answered.");
inline const QString failureNotice = QStringLiteral("Something went wrong. Please try again.");
inline const QString noOutputNotice =
    QStringLiteral("Claude finished but produced no output. This can happen when Claude enters plan mode or needs "
                   "interactive input.");
inline const QString planHeader = QStringLiteral("📋 *Claude created a plan:*\n\n");
inline const QString noPendingNotice = QStringLiteral("No pending message. Please resend.");
inline const QString invalidSessionId = QStringLiteral("Error: Invalid session ID: ");
inline const QString nothingToCancel = QStringLiteral("Nothing to cancel.");
inline const QString cancelled = QStringLiteral("Cancelled current operation.");
inline const QString contextFailed = QStringLiteral("Failed to measure context size.");
inline const QString sessionCleared = QStringLiteral("Session cleared. Next message will use most recent session.");
inline const QString noSessionSelected = QStringLiteral("No session selected. Using most recent session (auto).");
inline const QString busyBeforeStub = QStringLiteral("Claude is currently running. Wait for it to finish before stubbing.");
inline const QString busyBeforePrune = QStringLiteral("Claude is currently running. Wait for it to finish before pruning.");
inline const QString pruneStarting = QStringLiteral("Pruning current session (signatures + dedupe)...");
inline const QString noSessionToStub = QStringLiteral("No session file found to stub.");
inline const QString noSessionToPrune = QStringLiteral("No session file found to prune.");

// A text that names a point in time: the entity makes every phone show it in
// its own time zone; the text under it (UTC) is what a client without them shows.
struct TimedText
{
    QString text;
    TgMessageEntity time; // "date_time"
};

// The usage limit: the button under the notice, and what the chat is told
// about the prompt it holds.
inline const QString limitHoldButton = QStringLiteral("Continue when the limit resets");
inline const QString limitHoldResuming = QStringLiteral("▶️ The usage limit has reset: sending your held message again.");
inline const QString limitHoldDropped = QStringLiteral("The held message was dropped.");
inline const QString limitHoldExpired = QStringLiteral("This button has expired.");
inline const QString limitHoldAccepted = QStringLiteral("Held until the limit resets");

// The rate-limit notice followed by the line saying when the limit resets.
TimedText usageLimitNotice(qint64 resetsAt);
// A held prompt: when it goes again, and how to drop it.
TimedText limitHeld(qint64 resumesAt);
// The last line of an answer given close to a limit: how much of which window
// is used, and when it resets.
TimedText usageWarning(double share, const QString &window, qint64 resetsAt);

QString unsupportedFile(const QString &extension);
// The line before an answer that the network or a restart held back:
// "Delivered late: the answer was ready at 14:02" (local time).
QString deliveredLate(const QDateTime &readyAt);
QString welcome(const QString &helpPageUrl);
QString help();
QString status(bool busy, const QString &projectPath);
QString contextReport(const ContextSize &size);
QString currentSession(const QString &sessionId);
QString stubStarting(qint64 thresholdKb);
QString stubDone(const StubResult &result, qint64 thresholdKb);
QString pruneDone(const PruneResult &result);
QString updateRequired(const QString &downloadPageUrl);

// The last line of an answer whose one-shot run was refused tools: such a run
// cannot ask in the chat, so the line names them and how to allow them.
QString denialNote(const QStringList &tools);
// answer with that line below it (only the line when answer is blank); answer
// as it is when no tool was refused.
QString withDenialNote(const QString &answer, const QStringList &tools);

// What a press on a button of the session picker meant, for the activity log.
QString sessionChosenLog(const QString &choice); // "Session chosen: 1a2b3c4d..." or "...: Start Fresh"
inline const QString refusedSessionButtonLog = QStringLiteral("Session button refused: not a session ID");
inline const QString unknownButtonLog = QStringLiteral("Unknown button pressed");

// The KB threshold of "/stub [KB]": the second word when it is a whole number
// of 1 or more, else 50.
qint64 stubThresholdKb(const std::optional<QString> &text);
// What follows the command word of "/session ...", trimmed.
QString sessionArgument(const std::optional<QString> &text);
// bytes in MB with one decimal.
QString megabytes(qint64 bytes);
// The first 8 characters of a session ID.
QString shortSessionId(const QString &sessionId);
// The extension of a file name in lower case with its dot; empty for a name
// without a dot or whose only dot starts it.
QString extensionOf(const QString &fileName);

} // namespace BotTexts
