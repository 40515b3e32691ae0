#pragma once

#include "async/CompletionSignal.h"
#include "claude/InteractiveTurn.h"
#include "claude/OutputLineReader.h"
#include "claude/Utf8ChunkDecoder.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class ClaudeSpawner;
class QProcess;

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
    InteractiveClaudeSession(QString workingDirectory, bool skipPermissions, QObject *parent = nullptr);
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
    bool hasProcess() const { return _process != nullptr; }

    // The stream-json line that carries prompt to the process, with its "\n".
    static QByteArray userTurnLine(const QString &prompt);

private:
    using TextCallback = std::function<void(const QString &)>;

    QCoro::Task<> _runTurn(QString prompt, TextCallback onError, TextCallback onOutput, TextCallback onProgress);
    QCoro::Task<> _ensureStarted();
    void _onStdoutLine(const QString &line);
    void _onWriteFailed(const QString &reason);
    void _onExit(QProcess *process, int status);
    void _scheduleIdleShutdown();
    QCoro::Task<> _kill();

    ClaudeSpawner *_spawner;
    QPointer<QProcess> _process;
    bool _stdinOpen = false; // turns can still be written to the process
    bool _stopping = false;  // the process has been told to stop and will exit
    CompletionSignal _processGone = CompletionSignal::completedSignal();
    OutputLineReader _stdoutReader;
    Utf8ChunkDecoder _stderrDecoder;
    QString _stderrBuffer;
    QTimer _idleTimer;
    CompletionSignal _turnChain = CompletionSignal::completedSignal();
    bool _busy = false;
    bool _cancelled = false;
    std::shared_ptr<InteractiveTurn> _currentTurn;
};
