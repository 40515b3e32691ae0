#include "claude/ClaudeSpawner.h"

#include "claude/ClaudeProcess.h"
#include "claude/LenientJson.h"
#include "claude/StreamEventReader.h"
#include "logging/LogService.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace {

const QString alreadyRunningMessage = QStringLiteral("Claude is already running");

// The state of one run; shared by the coroutine and the output handlers.
struct RunState
{
    // Once the spawner is gone its owner is too: nothing is reported any more.
    QPointer<ClaudeSpawner> owner;
    ClaudeRunCallbacks callbacks;
    StreamEventReader reader;
    QString errorText;
    bool delivered = false;
};

void call(const std::function<void(const QString &)> &callback, const QString &text)
{
    if (callback)
        callback(text);
}

// The answer, with a last line about the tool uses that were refused: a
// one-shot run cannot ask the user, so the user learns how to allow them.
QString answerOf(const StreamEventReader &reader)
{
    const QStringList denied = reader.deniedTools();
    if (denied.isEmpty())
        return reader.answer();
    const QString note = ClaudeSpawner::denialNote(denied);
    return reader.hasAnswer() ? reader.answer() + QStringLiteral("\n\n") + note : note;
}

bool hasAnswer(const StreamEventReader &reader)
{
    return reader.hasAnswer() || !reader.deniedTools().isEmpty();
}

void deliverIfReady(RunState &state)
{
    if (state.delivered || !hasAnswer(state.reader))
        return;
    state.delivered = true;
    call(state.callbacks.onOutput, answerOf(state.reader));
}

void handleOutputLine(RunState &state, const QString &line)
{
    if (!state.owner)
        return;
    const StreamEventReader::Event event = state.reader.readLine(line);
    if (event.unreadable)
        logDetached(LogLevel::warn, QStringLiteral("Claude"), StreamEventReader::unreadableNote(line));
    if (event.kind == StreamEventReader::Event::Kind::result)
        deliverIfReady(state);
    else if (event.kind == StreamEventReader::Event::Kind::progress)
        call(state.callbacks.onProgress, event.progress);
}

} // namespace

ClaudeSpawner::ClaudeSpawner(std::shared_ptr<ClaudeLocator> locator, ClaudeRunOptions options, QObject *parent)
    : QObject(parent), _locator(std::move(locator)), _options(options)
{
}

// Children of this object: a run in progress is stopped with it.
ClaudeSpawner::~ClaudeSpawner() = default;

QString ClaudeSpawner::denialNote(const QStringList &tools)
{
    return QStringLiteral("🔒 Not allowed without your approval: ") + tools.join(QStringLiteral(", "))
           + QStringLiteral(". To allow it, switch on \"Skip Permission Prompts\" in the tray menu, or send the "
                            "request again as a text message without a chosen session (/session clear), where "
                            "Claude asks you in the chat.");
}

bool ClaudeSpawner::isValidSessionId(const QString &sessionId)
{
    // Not starting with "-" either: "-r" takes an optional value, so "-r --help"
    // would read the ID as an option.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_][A-Za-z0-9_-]*")));
    return pattern.match(sessionId).hasMatch();
}

QCoro::Task<> ClaudeSpawner::execute(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                                     bool skipPermissions)
{
    const QStringList modeArgs{QStringLiteral("-c"), QStringLiteral("-p")};
    co_await _runMode(std::move(callbacks), std::move(workingDirectory), modeArgs, std::move(prompt),
                      skipPermissions);
}

QCoro::Task<> ClaudeSpawner::executeWithSession(ClaudeRunCallbacks callbacks, QString workingDirectory,
                                                QString prompt, QString sessionId, bool skipPermissions)
{
    if (!isRunning && !isValidSessionId(sessionId)) {
        // Whatever reaches "-r" must be a session file's name, never something the
        // tool could read as an option or a path.
        call(callbacks.onError, QStringLiteral("Invalid session ID: ") + sessionId);
        if (callbacks.onExit)
            callbacks.onExit(-1);
        co_return;
    }
    const QStringList modeArgs{QStringLiteral("-r"), sessionId, QStringLiteral("-p")};
    co_await _runMode(std::move(callbacks), std::move(workingDirectory), modeArgs, std::move(prompt),
                      skipPermissions);
}

QCoro::Task<> ClaudeSpawner::executeNewSession(ClaudeRunCallbacks callbacks, QString workingDirectory,
                                               QString prompt, bool skipPermissions)
{
    const QStringList modeArgs{QStringLiteral("-p")};
    co_await _runMode(std::move(callbacks), std::move(workingDirectory), modeArgs, std::move(prompt),
                      skipPermissions);
}

QCoro::Task<> ClaudeSpawner::_runMode(ClaudeRunCallbacks callbacks, QString workingDirectory, QStringList modeArgs,
                                      QString prompt, bool skipPermissions)
{
    if (isRunning) {
        call(callbacks.onError, alreadyRunningMessage);
        co_return;
    }
    QPointer<ClaudeSpawner> self(this);
    std::optional<QString> failure;
    try {
        co_await _locator->findClaudePath();
        if (!self)
            co_return;
        QStringList args;
        if (skipPermissions)
            args << QStringLiteral("--dangerously-skip-permissions");
        args << QStringLiteral("--fallback-model") << QStringLiteral("sonnet") << modeArgs;
        co_await _runStreaming(callbacks, workingDirectory, args, prompt);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Nothing of this object belongs to the run yet when the search fails (the run
    // itself reports its own failures), so a run started meanwhile is left alone.
    if (failure && self) {
        call(callbacks.onError, *failure);
        if (callbacks.onExit)
            callbacks.onExit(-1);
    }
}

QCoro::Task<> ClaudeSpawner::_runStreaming(ClaudeRunCallbacks callbacks, QString workingDirectory,
                                           QStringList args, QString prompt)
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
    bool exitReported = false;
    std::optional<QString> failure;
    try {
        const QString path = co_await _locator->findClaudePath();
        if (!self)
            co_return;
        args << QStringLiteral("--output-format") << QStringLiteral("stream-json") << QStringLiteral("--verbose")
             << QStringLiteral("--") << prompt;
        isRunning = true;

        auto state = std::make_shared<RunState>();
        state->owner = this;
        state->callbacks = callbacks;
        ours = new ClaudeProcess(_options.killGrace, this);
        _process = ours;
        ours->onLine = [state](const QString &line) { handleOutputLine(*state, line); };
        ours->onErrorText = [state](const QString &text) { state->errorText += text; };
        // The prompt travels only as an argument; the tool must not wait for input.
        co_await ours->start(path, args, ClaudeLocator::_buildEnv(path), workingDirectory, false);
        if (!self || !ours)
            co_return;
        const int status = co_await ours->finished();
        if (!self || !ours)
            co_return;

        releaseIfOurs();
        if (!state->delivered) {
            if (hasAnswer(state->reader)) {
                state->delivered = true;
                call(callbacks.onOutput, answerOf(state->reader));
            } else if (!state->errorText.isEmpty() && status != 0) {
                call(callbacks.onError, state->errorText);
            }
        }
        exitReported = true;
        if (callbacks.onExit)
            callbacks.onExit(status);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure && self) {
        releaseIfOurs();
        if (exitReported) {
            logDetached(LogLevel::error, QStringLiteral("Claude"), QStringLiteral("After the run ended: ") + *failure);
        } else {
            call(callbacks.onError, *failure);
            if (callbacks.onExit)
                callbacks.onExit(-1);
        }
    }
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
