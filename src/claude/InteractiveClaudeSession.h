#pragma once

#include "async/CompletionSignal.h"
#include "claude/ClaudeSpawner.h"
#include "claude/InteractiveTurn.h"
#include "claude/PermissionChannel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class ClaudeLocator;
class ClaudeProcess;

// The long-lived claude process of one chat. Prompts are written to it as
// stream-json user turns, one turn at a time in the order send() was called; a
// turn ends at its result event or when the process exits. The process is
// started on the first prompt, stopped after idleTimeout without a turn, and a
// new one (continuing the folder's most recent conversation) is started by the
// next prompt.
//
// Without skipPermissions the process asks before a tool call that needs
// approval (its approval channel on the same pipes): each request goes to
// onPermissionRequest, whose owner answers it with respond(). A request can
// come at any time, also between turns; the idle stop waits while one is
// pending. cancel() interrupts the turn and keeps the process.
class InteractiveClaudeSession : public QObject
{
    Q_OBJECT
public:
    InteractiveClaudeSession(QString workingDirectory, bool skipPermissions, std::shared_ptr<ClaudeLocator> locator,
                             ClaudeRunOptions options = {}, QObject *parent = nullptr);
    ~InteractiveClaudeSession() override;

    const QString workingDirectory;
    const bool skipPermissions;
    QString fallbackModel = QStringLiteral("sonnet");
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(1200)};

    // The approval channel. Requests are bound to the process they came from
    // (its generation); when it ends, onProcessEnded tells which one it was.
    // Without an onPermissionRequest a request is denied at once.
    std::function<void(const PermissionRequest &)> onPermissionRequest;
    std::function<void(quint64 generation, const QString &requestId)> onPermissionCancelled;
    std::function<void(quint64 generation)> onProcessEnded;
    // A request that could not be read (see StreamEventReader) was refused at
    // once; toolName is empty when even that could not be read.
    std::function<void(quint64 generation, const QString &toolName)> onUnreadablePermissionRequest;
    // Answers a pending request of the process of that generation; false when
    // that process is gone or the request is no longer pending (nothing is
    // written then). An allow's session-wide grants are kept for later processes.
    bool respond(quint64 generation, const QString &requestId, const nlohmann::json &response);
    bool hasPendingRequests() const { return !_pendingRequests.isEmpty(); }
    // The process now running, counted from 1; 0 before the first one.
    quint64 generation() const { return _generation; }
    // What this chat granted for the session so far; every new process gets it.
    const SessionGrant &grants() const { return _grants; }

    // Queues one turn; completes when that turn has ended, with how it ended:
    // the answer, an error ("Failed to start interactive session: ...", or
    // the process's standard error when it exits during the turn), no output
    // (a result without text), or cancelled. progress gets the activity lines
    // and, at the result event, the answer.
    QCoro::Task<RunOutcome> send(QString prompt, RunProgress progress = {});
    // The callback form of send(): onOutput gets the answer, onError each error.
    QCoro::Task<> send(QString prompt, std::function<void(const QString &)> onError,
                       std::function<void(const QString &)> onOutput,
                       std::function<void(const QString &)> onProgress);
    // Ends the turn in progress, if any, and gives whether there was one. That
    // turn ends as cancelled: the caller reports the cancellation. The
    // process is asked to interrupt the turn and stays for the next prompt;
    // when the turn has not ended after the kill grace period, or no turn
    // runs, the process is stopped.
    QCoro::Task<bool> cancel();
    bool isBusy() const { return _busy; }

    // Whether a claude process belongs to the session right now.
    bool hasProcess() const;

    // Ends the process, if any, and waits until it has gone (a turn in
    // progress ends as by cancel()). Turns sent before it that have not
    // started yet end the same way, without starting a process.
    QCoro::Task<> stop();
    // The process has become stale (its session file was changed by another
    // run): it is stopped now when idle, else as soon as its turn has ended,
    // so that the next prompt starts a fresh one that reads the file.
    QCoro::Task<> stopWhenIdle();

    // The stream-json line that carries prompt to the process, with its "\n".
    static QByteArray userTurnLine(const QString &prompt);

private:
    QCoro::Task<RunOutcome> _runTurn(quint64 stops, QString prompt, RunProgress progress);
    // Makes sure a process runs; false when the session was stopped after
    // stops (the count of stop() calls when the turn was queued).
    QCoro::Task<bool> _ensureStarted(quint64 stops);
    QCoro::Task<> _stopProcess();
    void _onStdoutLine(const QString &line);
    void _onControlLine(const nlohmann::json &line, bool whole, const std::shared_ptr<InteractiveTurn> &turn);
    void _refuseUnreadableRequest(const nlohmann::json &part);
    QStringList _permissionArguments() const;
    bool _interrupt(const std::shared_ptr<InteractiveTurn> &turn);
    void _onWriteFailed(const QString &reason);
    void _onExit(ClaudeProcess *process, int status);
    void _scheduleIdleShutdown();
    void _kill();

    std::shared_ptr<ClaudeLocator> _locator;
    ClaudeRunOptions _options;
    QPointer<ClaudeProcess> _process;
    CompletionSignal _processGone = CompletionSignal::completedSignal();
    QString _stderrBuffer;
    QTimer _idleTimer;
    CompletionSignal _turnChain = CompletionSignal::completedSignal();
    bool _busy = false;
    bool _cancelled = false;
    bool _stopAfterTurn = false;
    std::shared_ptr<InteractiveTurn> _currentTurn;
    StreamEventReader _betweenTurns; // reads the lines that come while no turn runs
    quint64 _generation = 0;
    quint64 _stops = 0; // stop() calls so far
    QSet<QString> _pendingRequests; // request IDs of the running process
    SessionGrant _grants;
    QTimer _interruptLimit;
    int _interrupts = 0;
};
