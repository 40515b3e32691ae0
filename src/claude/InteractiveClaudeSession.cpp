#include "claude/InteractiveClaudeSession.h"

#include "claude/ClaudeError.h"
#include "claude/ClaudeLocator.h"
#include "claude/ClaudeProcess.h"

#include <nlohmann/json.hpp>

namespace {

void call(const std::function<void(const QString &)> &callback, const QString &text)
{
    if (callback)
        callback(text);
}

} // namespace

InteractiveClaudeSession::InteractiveClaudeSession(QString workingDirectory, bool skipPermissions,
                                                   std::shared_ptr<ClaudeLocator> locator, ClaudeRunOptions options,
                                                   QObject *parent)
    : QObject(parent), workingDirectory(std::move(workingDirectory)), skipPermissions(skipPermissions),
      _locator(std::move(locator)), _options(options)
{
    _idleTimer.setSingleShot(true);
    connect(&_idleTimer, &QTimer::timeout, this, [this] { _kill(); });
}

InteractiveClaudeSession::~InteractiveClaudeSession()
{
    // The process, a child of this object, is stopped with it without waiting.
    if (_process)
        disconnect(_process, nullptr, this, nullptr);
    // Waiting coroutines wake up, see the session gone and return.
    if (_currentTurn)
        _currentTurn->done.complete();
    _processGone.complete();
}

QByteArray InteractiveClaudeSession::userTurnLine(const QString &prompt)
{
    nlohmann::ordered_json block;
    block["type"] = "text";
    block["text"] = prompt.toStdString();
    nlohmann::ordered_json message;
    message["role"] = "user";
    message["content"] = nlohmann::ordered_json::array();
    message["content"].push_back(block);
    nlohmann::ordered_json line;
    line["type"] = "user";
    line["message"] = message;
    return QByteArray::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
}

bool InteractiveClaudeSession::hasProcess() const
{
    return _process != nullptr;
}

QCoro::Task<> InteractiveClaudeSession::send(QString prompt, TextCallback onError, TextCallback onOutput,
                                             TextCallback onProgress)
{
    QPointer<InteractiveClaudeSession> self(this);
    CompletionSignal ended;
    const CompletionSignal previous = std::exchange(_turnChain, ended);
    co_await previous;
    if (!self) {
        ended.complete();
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await _runTurn(std::move(prompt), std::move(onError), std::move(onOutput), std::move(onProgress));
    } catch (...) {
        failure = std::current_exception();
    }
    ended.complete();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> InteractiveClaudeSession::_runTurn(QString prompt, TextCallback onError, TextCallback onOutput,
                                                 TextCallback onProgress)
{
    QPointer<InteractiveClaudeSession> self(this);
    std::optional<QString> startFailure;
    try {
        co_await _ensureStarted();
    } catch (const std::exception &e) {
        startFailure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (startFailure) {
        call(onError, QStringLiteral("Failed to start interactive session: ") + *startFailure);
        co_return;
    }

    _busy = true;
    _idleTimer.stop();
    _stderrBuffer.clear();
    auto turn = std::make_shared<InteractiveTurn>();
    turn->onProgress = std::move(onProgress);
    turn->onOutput = std::move(onOutput);
    turn->onError = std::move(onError);
    _currentTurn = turn;

    std::optional<QString> writeFailure;
    if (!_process || !_process->isInputOpen() || !_process->isRunning())
        writeFailure = QStringLiteral("the Claude process is not running");
    else if (!_process->write(userTurnLine(prompt)))
        writeFailure = _process->errorString();
    if (writeFailure) {
        call(turn->onError, QStringLiteral("Failed to send to Claude: ") + *writeFailure);
        _kill();
        // Without a process there is no exit left to end the turn: end it here.
        if (!_process)
            turn->done.complete();
    }

    co_await turn->done;
    if (!self)
        co_return;
    if (_currentTurn == turn)
        _currentTurn.reset();
    _busy = false;
    if (std::exchange(_stopAfterTurn, false))
        _kill();
    else
        _scheduleIdleShutdown();
}

QCoro::Task<> InteractiveClaudeSession::_ensureStarted()
{
    QPointer<InteractiveClaudeSession> self(this);
    // A process that was told to stop will not take another turn: wait until it
    // has gone and start a fresh one.
    while (_process && _process->isStopping()) {
        const CompletionSignal gone = _processGone;
        co_await gone;
        if (!self)
            co_return;
    }
    if (_process)
        co_return;

    const QString path = co_await _locator->findClaudePath();
    if (!self)
        co_return;

    QStringList args;
    if (skipPermissions)
        args << QStringLiteral("--dangerously-skip-permissions");
    args << QStringLiteral("--fallback-model") << fallbackModel << QStringLiteral("-c") << QStringLiteral("-p")
         << QStringLiteral("--input-format") << QStringLiteral("stream-json") << QStringLiteral("--output-format")
         << QStringLiteral("stream-json") << QStringLiteral("--verbose");

    auto *process = new ClaudeProcess(_options.killGrace, this);
    process->onLine = [this](const QString &line) { _onStdoutLine(line); };
    process->onErrorText = [this](const QString &text) { _stderrBuffer += text; };
    process->onWriteFailed = [this, process](const QString &reason) {
        if (process == _process)
            _onWriteFailed(reason);
    };
    connect(process, &ClaudeProcess::ended, this, [this, process](int status) { _onExit(process, status); });
    _process = process;
    _processGone = CompletionSignal();
    try {
        co_await process->start(path, args, ClaudeLocator::_buildEnv(path), workingDirectory, true);
    } catch (...) {
        if (self && _process == process) {
            _process = nullptr;
            _processGone.complete();
        }
        if (self)
            process->deleteLater();
        throw;
    }
}

void InteractiveClaudeSession::_onStdoutLine(const QString &line)
{
    const std::shared_ptr<InteractiveTurn> turn = _currentTurn;
    if (!turn || turn->done.isCompleted())
        return;
    const StreamEventReader::Event event = turn->reader.readLine(line);
    if (event.kind == StreamEventReader::Event::Kind::result) {
        if (turn->reader.hasAnswer())
            call(turn->onOutput, turn->reader.answer());
        turn->done.complete();
    } else if (event.kind == StreamEventReader::Event::Kind::progress) {
        call(turn->onProgress, event.progress);
    }
}

void InteractiveClaudeSession::_onWriteFailed(const QString &reason)
{
    const std::shared_ptr<InteractiveTurn> turn = _currentTurn;
    if (!turn || turn->done.isCompleted())
        return;
    call(turn->onError, QStringLiteral("Failed to send to Claude: ") + reason);
    _kill();
}

void InteractiveClaudeSession::_onExit(ClaudeProcess *process, int status)
{
    process->deleteLater();
    if (process != _process)
        return;
    const std::shared_ptr<InteractiveTurn> turn = _currentTurn;
    const bool wasCancelled = std::exchange(_cancelled, false);
    _process = nullptr;
    _idleTimer.stop();
    CompletionSignal gone = _processGone;

    if (turn && !turn->done.isCompleted()) {
        if (!wasCancelled) {
            if (turn->reader.hasAnswer()) {
                call(turn->onOutput, turn->reader.answer());
            } else {
                QString error = _stderrBuffer.trimmed();
                if (error.isEmpty())
                    error = QStringLiteral("Interactive Claude exited (code %1) before responding.").arg(status);
                call(turn->onError, error);
            }
        }
        turn->done.complete();
    }
    gone.complete();
}

void InteractiveClaudeSession::_scheduleIdleShutdown()
{
    _idleTimer.stop();
    _idleTimer.start(idleTimeout);
}

void InteractiveClaudeSession::_kill()
{
    _idleTimer.stop();
    if (_process) {
        // The pipe closes once everything queued for it has been written.
        _process->closeInput();
        _process->stop();
    }
}

QCoro::Task<bool> InteractiveClaudeSession::cancel()
{
    const bool wasBusy = _busy;
    _cancelled = true;
    _kill();
    co_return wasBusy;
}

QCoro::Task<> InteractiveClaudeSession::stop()
{
    const QPointer<ClaudeProcess> process = _process;
    if (!process)
        co_return;
    _cancelled = true;
    _kill();
    co_await process->stopAndWait();
}

QCoro::Task<> InteractiveClaudeSession::stopWhenIdle()
{
    if (!_process)
        co_return;
    if (_busy) {
        _stopAfterTurn = true;
        co_return;
    }
    co_await stop();
}
