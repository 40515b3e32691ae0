#pragma once

#include "claude/ClaudeError.h"
#include "claude/ClaudeLocator.h"
#include "claude/Conversation.h"
#include "claude/RunOutcome.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class ClaudeProcess;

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

// One one-shot run: the folder claude works in, the prompt, and the
// conversation it goes on with.
struct OneShotRequest
{
    QString workingDirectory;
    QString prompt;
    Conversation conversation = Conversation::mostRecent();
    bool skipPermissions = false;
};

// The one-shot runs of claude in one project folder: one child per prompt, in
// print mode with streamed JSON output, whose progress reaches the caller as
// it comes and whose outcome is what the run gives back; and the measurement
// of the context window, which asks the tool once. One run at a time.
class ClaudeSpawner : public QObject
{
    Q_OBJECT
public:
    explicit ClaudeSpawner(std::shared_ptr<ClaudeLocator> locator, ClaudeRunOptions options = {},
                           QObject *parent = nullptr);
    ~ClaudeSpawner() override;

    bool isRunning = false;

    // Runs claude once. progress gets the activity lines and, once the result
    // event is read, the answer; the run completes when the child has ended.
    // A run while another is active is refused ("Claude is already running",
    // no exit status); one that cannot start fails with exit status -1.
    QCoro::Task<RunOutcome> run(OneShotRequest request, RunProgress progress = {});

    // The callback form of run(): execute continues the folder's most recent
    // conversation, executeWithSession resumes sessionId (refused as "Invalid
    // session ID: " + sessionId, exit -1, unless it passes SessionId's check),
    // executeNewSession starts a fresh one.
    QCoro::Task<> execute(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                          bool skipPermissions);
    QCoro::Task<> executeWithSession(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                                     QString sessionId, bool skipPermissions);
    QCoro::Task<> executeNewSession(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                                    bool skipPermissions);
    // Stops the running child, if any (SIGTERM, then SIGKILL after the grace
    // period), and marks this object idle at once; the killed run ends as
    // cancelled, unless its result event had come. Destroying the spawner
    // stops its run too; the run then ends as cancelled with nothing it said.
    void kill();
    // Stops the run and the context measurement, if any, and waits until their
    // children have gone.
    QCoro::Task<> stop();

    // How full the context of the folder's most recent conversation is; none on
    // any failure, also when the tool takes longer than the time limit.
    QCoro::Task<std::optional<ContextSize>> measureContextSize(QString projectPath);

private:
    QCoro::Task<> _runWithCallbacks(ClaudeRunCallbacks callbacks, OneShotRequest request);
    // args are options only; the prompt always travels last, after "--", so a
    // prompt that starts with "-" is never read as an option.
    QCoro::Task<RunOutcome> _runStreaming(QString workingDirectory, QStringList args, QString prompt,
                                          RunProgress progress);

    std::shared_ptr<ClaudeLocator> _locator;
    ClaudeRunOptions _options;
    QPointer<ClaudeProcess> _process;
    QPointer<ClaudeProcess> _probe;
};
