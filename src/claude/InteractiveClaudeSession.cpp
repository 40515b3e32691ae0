#include "claude/InteractiveClaudeSession.h"

#include "claude/ClaudeError.h"
#include "claude/ClaudeLocator.h"
#include "claude/ClaudeProcess.h"
#include "claude/JsonFields.h"
#include "logging/LogService.h"

#include <nlohmann/json.hpp>

InteractiveClaudeSession::InteractiveClaudeSession(QString workingDirectory, bool skipPermissions,
                                                   std::shared_ptr<ClaudeLocator> locator, ClaudeRunOptions options,
                                                   QObject *parent)
    : QObject(parent), workingDirectory(std::move(workingDirectory)), skipPermissions(skipPermissions),
      _locator(requiredLocator(std::move(locator))), _options(options)
{
    _idleTimer.setSingleShot(true);
    // A process that waits for the user's approval is not idle: its timer
    // starts again once the last request is answered.
    connect(&_idleTimer, &QTimer::timeout, this, [this] {
        if (_pendingRequests.isEmpty())
            _kill();
    });
    _interruptLimit.setSingleShot(true);
    connect(&_interruptLimit, &QTimer::timeout, this, [this] {
        const std::shared_ptr<InteractiveTurn> turn = _currentTurn;
        if (turn && turn->cancelled && !turn->done.isCompleted()) {
            _cancelled = true;
            _kill();
        }
    });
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

QCoro::Task<RunOutcome> InteractiveClaudeSession::send(QString prompt, RunProgress progress)
{
    QPointer<InteractiveClaudeSession> self(this);
    const quint64 stops = _stops;
    CompletionSignal ended;
    const CompletionSignal previous = std::exchange(_turnChain, ended);
    co_await previous;
    if (!self) {
        ended.complete();
        co_return RunOutcome::cancelledRun();
    }
    std::exception_ptr failure;
    RunOutcome outcome;
    try {
        outcome = co_await _runTurn(stops, std::move(prompt), std::move(progress));
    } catch (...) {
        failure = std::current_exception();
    }
    ended.complete();
    if (failure)
        std::rethrow_exception(failure);
    co_return outcome;
}

QCoro::Task<> InteractiveClaudeSession::send(QString prompt, std::function<void(const QString &)> onError,
                                             std::function<void(const QString &)> onOutput,
                                             std::function<void(const QString &)> onProgress)
{
    const RunCallbackAdapter adapter(ClaudeRunCallbacks{std::move(onError), {}, std::move(onOutput), std::move(onProgress)});
    const RunOutcome outcome = co_await send(std::move(prompt), adapter.progress());
    adapter.finish(outcome);
}

QCoro::Task<RunOutcome> InteractiveClaudeSession::_runTurn(quint64 stops, QString prompt, RunProgress progress)
{
    QPointer<InteractiveClaudeSession> self(this);
    std::optional<QString> startFailure;
    bool started = false;
    try {
        started = co_await _ensureStarted(stops);
    } catch (const std::exception &e) {
        startFailure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return RunOutcome::cancelledRun();
    if (startFailure)
        co_return RunOutcome::failed({QStringLiteral("Failed to start interactive session: ") + *startFailure});
    if (!started)
        co_return RunOutcome::cancelledRun(); // the session was stopped since the prompt came

    _busy = true;
    _idleTimer.stop();
    _stderrBuffer.clear();
    auto turn = std::make_shared<InteractiveTurn>();
    turn->progress = std::move(progress);
    _currentTurn = turn;

    std::optional<QString> writeFailure;
    if (!_process || !_process->isInputOpen() || !_process->isRunning())
        writeFailure = QStringLiteral("the Claude process is not running");
    else if (!_process->write(userTurnLine(prompt)))
        writeFailure = _process->errorString();
    if (writeFailure) {
        turn->errors << QStringLiteral("Failed to send to Claude: ") + *writeFailure;
        _kill();
        // Without a process there is no exit left to end the turn: end it here.
        if (!_process)
            turn->end(RunOutcome::failed(turn->errors));
    }

    co_await turn->done;
    if (!self)
        co_return turn->outcome;
    if (_currentTurn == turn)
        _currentTurn.reset();
    _busy = false;
    if (std::exchange(_stopAfterTurn, false))
        _kill();
    else
        _scheduleIdleShutdown();
    co_return turn->outcome;
}

QCoro::Task<bool> InteractiveClaudeSession::_ensureStarted(quint64 stops)
{
    QPointer<InteractiveClaudeSession> self(this);
    // A process that was told to stop will not take another turn: wait until it
    // has gone and start a fresh one, unless the session itself was stopped.
    while (self && _stops == stops && _process && _process->isStopping()) {
        const CompletionSignal gone = _processGone;
        co_await gone;
    }
    if (!self || _stops != stops)
        co_return false;
    if (_process)
        co_return true;

    const QString path = co_await _locator->findClaudePath();
    if (!self || _stops != stops)
        co_return false;

    QStringList args;
    if (skipPermissions)
        args << QStringLiteral("--dangerously-skip-permissions");
    args << _permissionArguments();
    args << QStringLiteral("--fallback-model") << fallbackModel << QStringLiteral("-c") << QStringLiteral("-p")
         << QStringLiteral("--input-format") << QStringLiteral("stream-json") << QStringLiteral("--output-format")
         << QStringLiteral("stream-json") << QStringLiteral("--verbose") << QStringLiteral("--include-partial-messages");

    auto *process = new ClaudeProcess(_options.killGrace, this);
    process->onLine = [this](const QString &line) { _onStdoutLine(line); };
    process->onErrorText = [this](const QString &text) { _stderrBuffer += text; };
    process->onWriteFailed = [this, process](const QString &reason) {
        if (process == _process)
            _onWriteFailed(reason);
    };
    connect(process, &ClaudeProcess::ended, this, [this, process](int status) { _onExit(process, status); });
    _process = process;
    ++_generation;
    _cancelled = false; // a cancel that found no process does not carry over
    _pendingRequests.clear();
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
    co_return true;
}

QStringList InteractiveClaudeSession::_permissionArguments() const
{
    if (skipPermissions)
        return {};
    // Claude asks on its pipes; what the chat granted for the session before
    // holds for this process too.
    QStringList args{QStringLiteral("--permission-prompt-tool"), QStringLiteral("stdio")};
    if (_grants.acceptEdits)
        args << QStringLiteral("--permission-mode") << QStringLiteral("acceptEdits");
    // Takes every argument up to the next option: the options follow.
    if (!_grants.rules.isEmpty())
        args << QStringLiteral("--allowedTools") << _grants.rules;
    return args;
}

void InteractiveClaudeSession::_onStdoutLine(const QString &line)
{
    std::shared_ptr<InteractiveTurn> turn = _currentTurn;
    if (turn && turn->done.isCompleted())
        turn.reset();
    // Approval requests come also between turns (a background task's).
    StreamEventReader &reader = turn ? turn->reader : _betweenTurns;
    const StreamEventReader::Event event = reader.readLine(line);
    if (event.unreadable)
        logDetached(LogLevel::warn, QStringLiteral("Claude"), StreamEventReader::unreadableNote(line));
    if (event.kind == StreamEventReader::Event::Kind::other) {
        _onControlLine(event.object, !event.unreadable, turn);
        return;
    }
    if (!turn)
        return;
    if (event.kind == StreamEventReader::Event::Kind::rateLimit) {
        if (event.rateLimit)
            turn->rateLimit = event.rateLimit;
        return;
    }
    if (event.kind == StreamEventReader::Event::Kind::result) {
        _interruptLimit.stop();
        if (turn->cancelled) {
            turn->end(RunOutcome::cancelledRun());
        } else if (!turn->errors.isEmpty()) {
            turn->end(RunOutcome::failed(turn->errors));
        } else if (turn->reader.hasAnswer()) {
            const QString answer = turn->reader.answer();
            turn->tell(RunEvent::Kind::answer, answer);
            turn->end(RunOutcome::answered(answer));
        } else {
            turn->end(RunOutcome{}); // a result without text: no output
        }
    } else if (event.kind == StreamEventReader::Event::Kind::progress && !turn->cancelled) {
        turn->tell(RunEvent::Kind::activity, event.progress);
    } else if (event.kind == StreamEventReader::Event::Kind::textDelta && !turn->cancelled) {
        turn->tell(RunEvent::Kind::text, event.progress);
    }
}

void InteractiveClaudeSession::_onControlLine(const nlohmann::json &line, bool whole,
                                              const std::shared_ptr<InteractiveTurn> &turn)
{
    const auto type = line.find("type");
    if (type == line.end() || !type->is_string())
        return;
    if (*type == "control_cancel_request") {
        const auto id = line.find("request_id");
        if (id == line.end() || !id->is_string())
            return;
        const QString requestId = JsonFields::textOf(*id);
        if (!_pendingRequests.remove(requestId))
            return;
        if (onPermissionCancelled)
            onPermissionCancelled(_generation, requestId);
        if (_pendingRequests.isEmpty() && !_busy && _process)
            _scheduleIdleShutdown();
        return;
    }
    if (!whole) {
        _refuseUnreadableRequest(line);
        return;
    }
    std::optional<PermissionRequest> request = PermissionRequest::fromLine(line);
    if (!request || !_process)
        return;
    request->generation = _generation;
    _pendingRequests.insert(request->requestId);
    _idleTimer.stop();
    if (!onPermissionRequest) {
        // Nobody to ask: the call must not wait for ever.
        respond(_generation, request->requestId,
                PermissionChannel::deny(QStringLiteral("No one can approve tool use here.")));
        return;
    }
    if (turn && !turn->cancelled)
        turn->tell(RunEvent::Kind::activity, PermissionChannel::waitingText(*request));
    onPermissionRequest(*request);
}

void InteractiveClaudeSession::_refuseUnreadableRequest(const nlohmann::json &part)
{
    // Claude waits for an answer without a time limit, and a request whose
    // input is not known whole cannot be shown, let alone allowed.
    const std::optional<PermissionRequest> request = PermissionRequest::headOf(part);
    if (!request || !_process)
        return;
    _pendingRequests.insert(request->requestId);
    _idleTimer.stop();
    respond(_generation, request->requestId,
            PermissionChannel::deny(QStringLiteral("The request could not be read, so it was refused.")));
    if (onUnreadablePermissionRequest)
        onUnreadablePermissionRequest(_generation, request->toolName);
}

bool InteractiveClaudeSession::respond(quint64 generation, const QString &requestId, const nlohmann::json &response)
{
    if (generation != _generation || !_process || !_process->isRunning() || !_process->isInputOpen()
        || !_pendingRequests.remove(requestId))
        return false;
    const bool written = _process->write(PermissionChannel::responseLine(requestId, response));
    if (written && response.value("behavior", std::string()) == "allow") {
        const SessionGrant granted = SessionGrant::grantedBy(response.value("updatedPermissions", nlohmann::json()));
        _grants.acceptEdits = _grants.acceptEdits || granted.acceptEdits;
        for (const QString &rule : granted.rules) {
            if (!_grants.rules.contains(rule))
                _grants.rules << rule;
        }
    }
    if (_pendingRequests.isEmpty() && !_busy)
        _scheduleIdleShutdown();
    return written;
}

void InteractiveClaudeSession::_onWriteFailed(const QString &reason)
{
    const std::shared_ptr<InteractiveTurn> turn = _currentTurn;
    if (!turn || turn->done.isCompleted())
        return;
    // An interrupt that cannot be written: the turn ends with the process.
    if (turn->cancelled)
        _cancelled = true;
    else
        turn->errors << QStringLiteral("Failed to send to Claude: ") + reason;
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
    _interruptLimit.stop();
    _pendingRequests.clear();
    CompletionSignal gone = _processGone;

    if (turn && !turn->done.isCompleted()) {
        if (wasCancelled || turn->cancelled) {
            turn->end(RunOutcome::cancelledRun());
        } else if (turn->errors.isEmpty() && turn->reader.hasAnswer()) {
            // The text so far is the answer.
            turn->end(RunOutcome::answered(turn->reader.answer()));
        } else {
            QStringList errors = turn->errors;
            if (!turn->reader.hasAnswer()) {
                QString error = _stderrBuffer.trimmed();
                if (error.isEmpty())
                    error = QStringLiteral("Interactive Claude exited (code %1) before responding.").arg(status);
                errors << error;
            }
            turn->end(RunOutcome::failed(errors));
        }
    }
    gone.complete();
    if (onProcessEnded)
        onProcessEnded(_generation);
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

bool InteractiveClaudeSession::_interrupt(const std::shared_ptr<InteractiveTurn> &turn)
{
    if (!turn || turn->done.isCompleted() || !_process || !_process->isRunning() || !_process->isInputOpen()
        || _process->isStopping())
        return false;
    const QString requestId = QStringLiteral("interrupt_") + QString::number(++_interrupts);
    if (!_process->write(PermissionChannel::interruptLine(requestId)))
        return false;
    turn->cancelled = true;
    _interruptLimit.start(_options.killGrace);
    return true;
}

QCoro::Task<bool> InteractiveClaudeSession::cancel()
{
    const bool wasBusy = _busy;
    // The turn ends at its result and the conversation stays warm.
    if (_interrupt(_currentTurn))
        co_return wasBusy;
    _cancelled = true;
    _kill();
    co_return wasBusy;
}

QCoro::Task<> InteractiveClaudeSession::stop()
{
    // Turns that wait to start are dropped, and one that is starting its
    // process gives up: nothing starts a process after this.
    ++_stops;
    co_await _stopProcess();
}

QCoro::Task<> InteractiveClaudeSession::_stopProcess()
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
    co_await _stopProcess();
}
