#pragma once

#include "async/CompletionSignal.h"
#include "claude/ClaudeSpawner.h"
#include "claude/InteractiveTurn.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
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

    // Queues one turn; completes when that turn has ended.
    QCoro::Task<> send(QString prompt, std::function<void(const QString &)> onError,
                       std::function<void(const QString &)> onOutput,
                       std::function<void(const QString &)> onProgress);
    // Stops the process; gives whether a turn was in progress. That turn ends
    // without a callback: the caller reports the cancellation.
    QCoro::Task<bool> cancel();
    bool isBusy() const { return _busy; }

    // Whether a claude process belongs to the session right now.
    bool hasProcess() const;

    // Ends the process, if any, and waits until it has gone (a turn in
    // progress ends as by cancel()).
    QCoro::Task<> stop();
    // The process has become stale (its session file was changed by another
    // run): it is stopped now when idle, else as soon as its turn has ended,
    // so that the next prompt starts a fresh one that reads the file.
    QCoro::Task<> stopWhenIdle();

    // The stream-json line that carries prompt to the process, with its "\n".
    static QByteArray userTurnLine(const QString &prompt);

private:
    using TextCallback = std::function<void(const QString &)>;

    QCoro::Task<> _runTurn(QString prompt, TextCallback onError, TextCallback onOutput, TextCallback onProgress);
    QCoro::Task<> _ensureStarted();
    void _onStdoutLine(const QString &line);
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
};
