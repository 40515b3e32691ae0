#pragma once

#include "claude/ClaudeError.h"
#include "claude/ClaudeLocator.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ClaudeProcess;

// The callbacks of one run. onOutput gets the final answer at most once; onExit
// the exit status, or -1 when the run failed before or while starting.
struct ClaudeRunCallbacks
{
    std::function<void(const QString &)> onError;
    std::function<void(int)> onExit;
    std::function<void(const QString &)> onOutput;
    std::function<void(const QString &)> onProgress;
};

struct ContextSize
{
    qint64 cacheCreation = 0;
    qint64 cacheRead = 0;
    qint64 contextTokens = 0;
    qint64 inputTokens = 0;
};

// How claude children are stopped, and how long the context measurement may take.
struct ClaudeRunOptions
{
    std::chrono::milliseconds killGrace{std::chrono::seconds(5)};
    std::chrono::milliseconds contextProbeTimeout{std::chrono::minutes(2)};
};

// The one-shot runs of claude in one project folder: one child per prompt, in
// print mode with streamed JSON output, whose progress texts and answer reach
// the run's callbacks; and the measurement of the context window, which asks
// the tool once. One run at a time.
class ClaudeSpawner : public QObject
{
    Q_OBJECT
public:
    explicit ClaudeSpawner(std::shared_ptr<ClaudeLocator> locator, ClaudeRunOptions options = {},
                           QObject *parent = nullptr);
    ~ClaudeSpawner() override;

    bool isRunning = false;

    QCoro::Task<> execute(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                          bool skipPermissions);
    // An ID that fails SessionId's check is refused: "Invalid session ID: "
    // and the ID, then exit -1.
    QCoro::Task<> executeWithSession(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                                     QString sessionId, bool skipPermissions);
    QCoro::Task<> executeNewSession(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                                    bool skipPermissions);
    // Stops the running child, if any (SIGTERM, then SIGKILL after the grace
    // period), and marks this object idle at once; the killed run still ends
    // through its own steps. Destroying the spawner stops its run too, and
    // nothing is reported after that.
    void kill();
    // Stops the run and the context measurement, if any, and waits until their
    // children have gone.
    QCoro::Task<> stop();

    // The last line of an answer whose run was refused the use of tools: a
    // one-shot run cannot ask, so it says how to allow them.
    static QString denialNote(const QStringList &tools);

    // How full the context of the folder's most recent conversation is; none on
    // any failure, also when the tool takes longer than the time limit.
    QCoro::Task<std::optional<ContextSize>> measureContextSize(QString projectPath);

private:
    // modeArgs are options only; the prompt always travels last, after "--", so a
    // prompt that starts with "-" is never read as an option.
    QCoro::Task<> _runMode(ClaudeRunCallbacks callbacks, QString workingDirectory, QStringList modeArgs,
                           QString prompt, bool skipPermissions);
    QCoro::Task<> _runStreaming(ClaudeRunCallbacks callbacks, QString workingDirectory, QStringList args,
                                QString prompt);

    std::shared_ptr<ClaudeLocator> _locator;
    ClaudeRunOptions _options;
    QPointer<ClaudeProcess> _process;
    QPointer<ClaudeProcess> _probe;
};
