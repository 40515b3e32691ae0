#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

// One tool call that claude asks about on its approval channel (a
// "can_use_tool" control request, printed when the interactive process runs
// with "--permission-prompt-tool stdio"). The process waits for the answer
// without a time limit.
struct PermissionRequest
{
    quint64 generation = 0; // the process of the session it came from
    QString requestId;      // claude's own ID; never shown, never put in a button
    QString toolName;
    nlohmann::json input = nlohmann::json::object();
    nlohmann::json suggestions = nlohmann::json::array(); // permission_suggestions
    QString toolUseId;
    QString agentId;        // set for a subagent's call

    bool isQuestion() const { return toolName == QLatin1String("AskUserQuestion"); }

    // The request inside a control_request line; none for any other line or a
    // request without an ID or a tool name.
    static std::optional<PermissionRequest> fromLine(const nlohmann::json &line);
    // The ID and (when there) the tool's name of the request in what was read
    // of a line that could not be read whole; none when that part is not a
    // request with an ID. Nothing else of it is taken: such a request can only
    // be refused.
    static std::optional<PermissionRequest> headOf(const nlohmann::json &part);
};

// One question of an AskUserQuestion request: claude takes the answer as the
// chosen option's label, several joined with ", ", or any text.
struct ToolQuestion
{
    struct Option
    {
        QString label;
        QString description;
    };
    QString question;
    QString header;
    QList<Option> options;
    bool multiSelect = false;

    // The request's questions that can be answered (a question text and at
    // least one labelled option each), in order.
    static QList<ToolQuestion> of(const PermissionRequest &request);
    // The request's input with "answers" (question text to answer) added: the
    // updatedInput of the allow that carries them.
    static nlohmann::json answeredInput(const PermissionRequest &request, const QList<std::pair<QString, QString>> &answers);
};

// What "allow for this session" grants: rules and the edit mode, both only
// for the running process. Claude forgets them when the process ends; the
// session passes them back as arguments when it starts the next one.
struct SessionGrant
{
    QStringList rules;        // "Bash(touch x *)", "Read(//etc/**)", "WebFetch"
    bool acceptEdits = false; // every file edit allowed

    bool isEmpty() const { return rules.isEmpty() && !acceptEdits; }
    // The updatedPermissions that grant this, all with destination "session".
    nlohmann::json updatedPermissions() const;

    // The session-wide grant a request offers: its addRules suggestions (but
    // never written into the project's settings), or else its acceptEdits
    // mode. None when it offers neither.
    static std::optional<SessionGrant> offeredBy(const PermissionRequest &request);
    // What an answer's updatedPermissions grant for the session.
    static SessionGrant grantedBy(const nlohmann::json &updatedPermissions);
};

// The lines written to claude on its approval channel: compact JSON, one per
// line (a line that is not JSON ends the process).
namespace PermissionChannel {

nlohmann::json allow(const nlohmann::json &updatedInput,
                     const nlohmann::json &updatedPermissions = nlohmann::json());
nlohmann::json deny(const QString &message, bool interrupt = false);

QByteArray responseLine(const QString &requestId, const nlohmann::json &response);
QByteArray interruptLine(const QString &requestId);

// The status message's text while the request waits for the user.
QString waitingText(const PermissionRequest &request);

// Tools that change files (the ones the edits mode of a session allows).
bool isFileEditTool(const QString &tool);

} // namespace PermissionChannel
