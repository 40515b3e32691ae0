#pragma once

#include "async/CompletionSignal.h"
#include "claude/OutputLineReader.h"
#include "claude/Utf8ChunkDecoder.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QProcess;
class QTimer;

// One child process of the claude tool. Its standard output arrives as text
// lines (a line cut across reads, or split inside a character, is put back
// together), its standard error as text, and its end as an exit status. A
// stop asks it to end (SIGTERM) and, when it is still there after the grace
// period, ends it (SIGKILL): a child that ignores the request never keeps the
// bot busy. Destroying the object stops the child the same way without
// waiting for it; a child still there when the application object goes is
// ended then, so none outlives the program.
class ClaudeProcess : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultKillGrace{std::chrono::seconds(5)};

    explicit ClaudeProcess(std::chrono::milliseconds killGrace = defaultKillGrace, QObject *parent = nullptr);
    ~ClaudeProcess() override;

    std::function<void(const QString &line)> onLine;       // each line of standard output
    std::function<void(const QString &text)> onErrorText;  // pieces of standard error
    std::function<void(const QString &reason)> onWriteFailed;

    // Starts the child; completes once it runs. Throws ClaudeError with the
    // system's reason when it cannot be started. Without withInput, its
    // standard input is empty from the start.
    QCoro::Task<> start(QString program, QStringList arguments, QProcessEnvironment environment,
                        QString workingDirectory, bool withInput);

    // Writes to its standard input; false when that failed at once.
    bool write(const QByteArray &bytes);
    // Its standard input ends once what was written has gone out.
    void closeInput();
    bool isInputOpen() const { return _inputOpen; }

    bool isRunning() const;
    // SIGTERM now, SIGKILL after the grace period if it is still running.
    void stop();
    bool isStopping() const { return _stopping; }

    // Completes when the child has ended and all of its output was delivered;
    // gives its exit status (128 + the signal for one ended by a signal).
    QCoro::Task<int> finished();
    std::optional<int> exitStatus() const { return _exitStatus; }

    // stop(), then waits for the end (at most the grace period and two seconds).
    QCoro::Task<> stopAndWait();

    QString errorString() const;

    // Ends at once the children that destroyed objects let go and that are
    // still there (SIGKILL after a short wait for the SIGTERM), and frees what
    // held them. Runs when the application object is destroyed.
    static void endLingeringChildren();

signals:
    void ended(int status);

private:
    void _readOutput();
    void _readError();
    void _onFinished(int exitCode, int exitStatus);

    const std::chrono::milliseconds _killGrace;
    QPointer<QProcess> _process;
    OutputLineReader _lines;
    Utf8ChunkDecoder _errorDecoder;
    CompletionSignal _ended;
    std::optional<int> _exitStatus;
    bool _inputOpen = false;
    bool _stopping = false;
};
