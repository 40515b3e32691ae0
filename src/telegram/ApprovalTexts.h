#pragma once

#include "claude/PermissionChannel.h"

#include <QString>

#include <chrono>

// What the chat reads about claude's approval requests, and what claude is
// told of the user's decisions. Plain text: tool input is shown as it is.
namespace ApprovalTexts {

inline const QString allowLabel = QStringLiteral("Allow");
inline const QString denyLabel = QStringLiteral("Deny");
inline const QString sessionLabel = QStringLiteral("Allow for this session");
inline const QString editsLabel = QStringLiteral("Allow all edits for this session");
inline const QString doneLabel = QStringLiteral("Done");

// Answers to a button press.
inline const QString stale = QStringLiteral("This request is no longer pending.");

// What a press meant, for the project's activity log: these, then the tool
// or the option.
inline const QString allowedLog = QStringLiteral("Allowed: ");
inline const QString allowedForSessionLog = QStringLiteral("Allowed for this session: ");
inline const QString deniedLog = QStringLiteral("Denied: ");
inline const QString answeredLog = QStringLiteral("Answered: ");
inline const QString tickedLog = QStringLiteral("Ticked: ");
inline const QString untickedLog = QStringLiteral("Unticked: ");
inline const QString noOptionLog = QStringLiteral("Answered: no option chosen");
inline const QString stalePressLog = QStringLiteral("Button pressed on a request that is no longer pending");

// Appended to a request's message once it is decided.
inline const QString allowed = QStringLiteral("✅ Allowed");
inline const QString allowedForSession = QStringLiteral("✅ Allowed for this session");
inline const QString denied = QStringLiteral("❌ Denied");
inline const QString deniedByReply = QStringLiteral("❌ Denied: you replied with a message, which Claude gets instead.");
inline const QString cancelled = QStringLiteral("⏹ Cancelled.");
inline const QString cancelledByClaude = QStringLiteral("⏹ Claude withdrew this request.");
inline const QString processEnded = QStringLiteral("⚠️ Dropped: Claude's process ended.");
inline const QString botStopped = QStringLiteral("⚠️ Dropped: the bot was stopped.");
inline const QString undeliverable = QStringLiteral("the request could not be shown in the chat");
QString timedOut(std::chrono::milliseconds timeout);

// Sent to the chat after a text message answered a request.
inline const QString replyDenialNotice =
    QStringLiteral("❌ Denied the pending request. Claude gets your message as the reason.");

// What claude is told.
inline const QString deniedMessage = QStringLiteral("Denied from Telegram by the user.");
inline const QString cancelledMessage = QStringLiteral("The user cancelled from Telegram.");
inline const QString undeliverableMessage = QStringLiteral("The request could not be shown to the user on Telegram.");
QString replyMessage(const QString &text);
QString timeoutMessage(std::chrono::milliseconds timeout);

// The longest request or question message: room is left for the outcome
// appended when it is decided (an answer is cut to 600 characters).
constexpr qsizetype messageLength = 3400;

// The message that asks the user: the tool and what it wants to do.
QString requestMessage(const PermissionRequest &request);
// One question of an AskUserQuestion request (index of count).
QString questionMessage(const ToolQuestion &question, qsizetype index, qsizetype count);
// The text of an option's button (claude gets the option's whole label).
QString buttonLabel(const QString &label);
// Sent to the chat when a request's message could not be sent at all.
QString notShown(const PermissionRequest &request);
// Appended to a question's message once it is answered.
QString answered(const QString &answer);
inline const QString notAnswered = QStringLiteral("— no option chosen");
// A button of a multiple-choice option.
QString toggleLabel(const QString &label, bool checked);

// One line for the logs: the tool and the first line of what it wants, never more.
QString logLine(const PermissionRequest &request);

// "15 min", "90 s".
QString duration(std::chrono::milliseconds span);

// Sent to the chat when claude asked for approval in a line that could not be
// read: the request was refused at once (toolName empty when not known).
QString unreadableRequest(const QString &toolName);

} // namespace ApprovalTexts
