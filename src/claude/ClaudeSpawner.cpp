#include "claude/ClaudeSpawner.h"

#include "claude/ClaudeProcess.h"
#include "claude/LenientJson.h"
#include "claude/StreamEventReader.h"
#include "logging/LogService.h"

#include <QScopeGuard>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace {

const QString alreadyRunningMessage = QStringLiteral("Claude is already running");

// The state of one run; shared by the coroutine and the output handlers.
struct RunState
{
    // Once the spawner is gone its owner is too: nothing is told any more.
    QPointer<ClaudeSpawner> owner;
    RunProgress progress;
    StreamEventReader reader;
    QString errorText;
    bool resultRead = false;
    // The answer as the first result event had it, once told.
    std::optional<QString> told;
    std::optional<RateLimitReading> rateLimit;

    void tell(RunEvent::Kind kind, const QString &text) const
    {
        if (progress)
            progress(RunEvent{kind, text});
    }
};

void handleOutputLine(RunState &state, const QString &line)
{
    if (!state.owner)
        return;
    const StreamEventReader::Event event = state.reader.readLine(line);
    if (event.unreadable)
        logDetached(LogLevel::warn, QStringLiteral("Claude"), StreamEventReader::unreadableNote(line));
    if (event.kind == StreamEventReader::Event::Kind::result) {
        state.resultRead = true;
        // The answer is known before the child has ended; it is told once.
        if (!state.told && state.reader.hasAnswer()) {
            state.told = state.reader.answer();
            state.tell(RunEvent::Kind::answer, *state.told);
        }
    } else if (event.kind == StreamEventReader::Event::Kind::progress) {
        state.tell(RunEvent::Kind::activity, event.progress);
    } else if (event.kind == StreamEventReader::Event::Kind::rateLimit && event.rateLimit) {
        state.rateLimit = event.rateLimit;
    } else if (event.kind == StreamEventReader::Event::Kind::textDelta && !state.told) {
        state.tell(RunEvent::Kind::text, event.progress);
    }
}

// How a run whose child ended with status went. A child stopped before its
// result came was cancelled; what it had said by then stays in the outcome.
RunOutcome outcomeOf(const RunState &state, int status, bool stopped)
{
    RunOutcome outcome;
    outcome.exitStatus = status;
    outcome.deniedTools = state.reader.deniedTools();
    outcome.rateLimit = state.rateLimit;
    if (state.told)
        outcome.answer = *state.told;
    else if (state.reader.hasAnswer())
        outcome.answer = state.reader.answer();
    else if (!state.errorText.isEmpty() && status != 0)
        outcome.errors << state.errorText;

    if (stopped && !state.resultRead)
        outcome.kind = RunOutcome::Kind::cancelled;
    else if (!outcome.answer.isEmpty() || !outcome.deniedTools.isEmpty())
        outcome.kind = RunOutcome::Kind::answer;
    else if (!outcome.errors.isEmpty())
        outcome.kind = RunOutcome::Kind::error;
    else
        outcome.kind = RunOutcome::Kind::noOutput;
    return outcome;
}

} // namespace

ClaudeSpawner::ClaudeSpawner(std::shared_ptr<ClaudeLocator> locator, ClaudeRunOptions options, QObject *parent)
    : QObject(parent), _locator(requiredLocator(std::move(locator))), _options(options)
{
}

// Children of this object: a run in progress is stopped with it.
ClaudeSpawner::~ClaudeSpawner() = default;

QCoro::Task<> ClaudeSpawner::execute(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                                     bool skipPermissions)
{
    OneShotRequest request{std::move(workingDirectory), std::move(prompt), Conversation::mostRecent(), skipPermissions};
    co_await _runWithCallbacks(std::move(callbacks), std::move(request));
}

QCoro::Task<> ClaudeSpawner::executeWithSession(ClaudeRunCallbacks callbacks, QString workingDirectory,
                                                QString prompt, QString sessionId, bool skipPermissions)
{
    // Whatever reaches "-r" must be a session file's name, never something the
    // tool could read as an option or a path.
    const std::optional<SessionId> session = SessionId::parse(sessionId);
    if (!session) {
        RunCallbackAdapter(std::move(callbacks))
            .finish(RunOutcome::failed({QStringLiteral("Invalid session ID: ") + sessionId}, -1));
        co_return;
    }
    OneShotRequest request{std::move(workingDirectory), std::move(prompt), Conversation::resume(*session), skipPermissions};
    co_await _runWithCallbacks(std::move(callbacks), std::move(request));
}

QCoro::Task<> ClaudeSpawner::executeNewSession(ClaudeRunCallbacks callbacks, QString workingDirectory,
                                               QString prompt, bool skipPermissions)
{
    OneShotRequest request{std::move(workingDirectory), std::move(prompt), Conversation::fresh(), skipPermissions};
    co_await _runWithCallbacks(std::move(callbacks), std::move(request));
}

QCoro::Task<> ClaudeSpawner::_runWithCallbacks(ClaudeRunCallbacks callbacks, OneShotRequest request)
{
    const RunCallbackAdapter adapter(std::move(callbacks));
    const RunOutcome outcome = co_await run(std::move(request), adapter.progress());
    adapter.finish(outcome);
}

QCoro::Task<RunOutcome> ClaudeSpawner::run(OneShotRequest request, RunProgress progress)
{
    if (isRunning)
        co_return RunOutcome::failed({alreadyRunningMessage});
    QPointer<ClaudeSpawner> self(this);
    std::optional<QString> failure;
    try {
        co_await _locator->findClaudePath();
        if (!self)
            co_return RunOutcome::cancelledRun();
        QStringList args;
        if (request.skipPermissions)
            args << QStringLiteral("--dangerously-skip-permissions");
        args << QStringLiteral("--fallback-model") << QStringLiteral("sonnet")
             << request.conversation.modeArguments() << QStringLiteral("-p");
        const RunOutcome outcome =
            co_await _runStreaming(request.workingDirectory, args, request.prompt, std::move(progress));
        co_return outcome;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Nothing of this object belongs to the run yet when the search fails (the
    // run itself turns its own failures into its outcome).
    if (!self)
        co_return RunOutcome::cancelledRun();
    co_return RunOutcome::failed({*failure}, -1);
}

QCoro::Task<RunOutcome> ClaudeSpawner::_runStreaming(QString workingDirectory, QStringList args, QString prompt,
                                                     RunProgress progress)
{
    QPointer<ClaudeSpawner> self(this);
    QPointer<ClaudeProcess> ours;
    // A killed run may end after a new one has started; it then must not clear
    // the new run's state.
    const auto releaseIfOurs = [&self, &ours] {
        if (self && ours && self->_process == ours) {
            self->isRunning = false;
            self->_process = nullptr;
        }
    };
    const auto dropProcess = qScopeGuard([&ours] {
        if (ours)
            ours->deleteLater();
    });
    std::optional<QString> failure;
    try {
        const QString path = co_await _locator->findClaudePath();
        if (!self)
            co_return RunOutcome::cancelledRun();
        // Partial messages carry the answer's text as it is written, for the chat's draft.
        args << QStringLiteral("--output-format") << QStringLiteral("stream-json") << QStringLiteral("--verbose")
             << QStringLiteral("--include-partial-messages") << QStringLiteral("--") << prompt;
        isRunning = true;

        auto state = std::make_shared<RunState>();
        state->owner = this;
        state->progress = std::move(progress);
        ours = new ClaudeProcess(_options.killGrace, this);
        _process = ours;
        ours->onLine = [state](const QString &line) { handleOutputLine(*state, line); };
        ours->onErrorText = [state](const QString &text) { state->errorText += text; };
        // The prompt travels only as an argument; the tool must not wait for input.
        co_await ours->start(path, args, ClaudeLocator::_buildEnv(path), workingDirectory, false);
        if (!self || !ours)
            co_return RunOutcome::cancelledRun();
        const int status = co_await ours->finished();
        if (!self || !ours)
            co_return RunOutcome::cancelledRun();
        releaseIfOurs();
        co_return outcomeOf(*state, status, ours->isStopping());
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return RunOutcome::cancelledRun();
    releaseIfOurs();
    co_return RunOutcome::failed({*failure}, -1);
}

void ClaudeSpawner::kill()
{
    if (!_process)
        return;
    _process->stop();
    isRunning = false;
    _process = nullptr;
}

QCoro::Task<> ClaudeSpawner::stop()
{
    const QList<QPointer<ClaudeProcess>> children{_process, _probe};
    kill();
    for (const QPointer<ClaudeProcess> &child : children) {
        if (child)
            co_await child->stopAndWait();
    }
}

QCoro::Task<std::optional<ContextSize>> ClaudeSpawner::measureContextSize(QString projectPath)
{
    QPointer<ClaudeSpawner> self(this);
    QPointer<ClaudeProcess> probe;
    const auto dropProbe = qScopeGuard([&probe] {
        if (probe)
            probe->deleteLater();
    });
    try {
        const QString path = co_await _locator->findClaudePath();
        if (!self)
            co_return std::nullopt;
        probe = new ClaudeProcess(_options.killGrace, this);
        _probe = probe;
        auto output = std::make_shared<QStringList>();
        probe->onLine = [output](const QString &line) { *output << line; };
        // The prompt goes last, after "--", like every prompt handed to claude.
        const QStringList args{QStringLiteral("-c"), QStringLiteral("-p"), QStringLiteral("--output-format"),
                               QStringLiteral("json"), QStringLiteral("--"), QStringLiteral("reply with just: ok")};
        co_await probe->start(path, args, ClaudeLocator::_buildEnv(path), projectPath, false);
        if (!self || !probe)
            co_return std::nullopt;
        // A tool that never answers must not keep the bot waiting.
        bool timedOut = false;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, probe, [&timedOut, probe] {
            timedOut = true;
            if (probe)
                probe->stop();
        });
        limit.start(_options.contextProbeTimeout);
        const int status = co_await probe->finished();
        limit.stop();
        if (!self || timedOut || status != 0)
            co_return std::nullopt;

        const nlohmann::json answer = LenientJson::parse(output->join(QLatin1Char('\n')).toStdString());
        if (!answer.is_object() || !answer.contains("usage") || !answer["usage"].is_object())
            co_return std::nullopt;
        const nlohmann::json &usage = answer["usage"];
        const auto count = [&usage](const char *name) -> std::optional<qint64> {
            if (!usage.contains(name) || usage[name].is_null())
                return 0;
            const nlohmann::json &value = usage[name];
            if (value.is_number_integer())
                return value.get<qint64>();
            if (value.is_number())
                return qint64(value.get<double>());
            return std::nullopt;
        };
        const auto cacheRead = count("cache_read_input_tokens");
        const auto cacheCreation = count("cache_creation_input_tokens");
        const auto inputTokens = count("input_tokens");
        if (!cacheRead || !cacheCreation || !inputTokens)
            co_return std::nullopt;
        ContextSize size;
        size.cacheRead = *cacheRead;
        size.cacheCreation = *cacheCreation;
        size.inputTokens = *inputTokens;
        size.contextTokens = size.cacheRead + size.cacheCreation;
        co_return size;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}
