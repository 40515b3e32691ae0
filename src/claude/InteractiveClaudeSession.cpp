#include "claude/InteractiveClaudeSession.h"

#include "claude/ChildExitStatus.h"
#include "claude/ClaudeSpawner.h"
#include "logging/LogService.h"

#include <QProcess>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

void call(const std::function<void(const QString &)> &callback, const QString &text)
{
    if (callback)
        callback(text);
}

bool isBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

struct StartState
{
    CompletionSignal settled;
    std::optional<QString> error;
};

} // namespace

InteractiveClaudeSession::InteractiveClaudeSession(QString workingDirectory, bool skipPermissions, QObject *parent)
    : QObject(parent), workingDirectory(std::move(workingDirectory)), skipPermissions(skipPermissions),
      _spawner(new ClaudeSpawner(this))
{
    _idleTimer.setSingleShot(true);
    connect(&_idleTimer, &QTimer::timeout, this, [this] { _kill(); });
}

InteractiveClaudeSession::~InteractiveClaudeSession()
{
    if (QProcess *process = _process.data()) {
        // Let the child go without blocking on it; it cleans itself up once it has exited.
        process->disconnect(this);
        process->setParent(nullptr);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        if (_stdinOpen)
            process->closeWriteChannel();
        process->terminate();
    }
    // Waiting coroutines wake up, see the session gone and return.
    if (_currentTurn)
        _currentTurn->done.complete();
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
    return QByteArray::fromStdString(line.dump(-1, ' ', false, json::error_handler_t::replace)) + '\n';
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
    } catch (const ClaudeError &e) {
        startFailure = e.text();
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
    if (!_process || !_stdinOpen || _process->state() != QProcess::Running) {
        writeFailure = QStringLiteral("the Claude process is not running");
    } else {
        const QByteArray line = userTurnLine(prompt);
        if (_process->write(line) != line.size())
            writeFailure = _process->errorString();
    }
    if (writeFailure) {
        call(turn->onError, QStringLiteral("Failed to send to Claude: ") + *writeFailure);
        co_await _kill();
        if (!self)
            co_return;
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
    _scheduleIdleShutdown();
}

QCoro::Task<> InteractiveClaudeSession::_ensureStarted()
{
    QPointer<InteractiveClaudeSession> self(this);
    // A process that was told to stop will not take another turn: wait until it
    // has gone and start a fresh one.
    while (_process && _stopping) {
        const CompletionSignal gone = _processGone;
        co_await gone;
        if (!self)
            co_return;
    }
    if (_process)
        co_return;

    const QString path = co_await _spawner->findClaudePath();
    if (!self)
        co_return;

    QStringList args;
    if (skipPermissions)
        args << QStringLiteral("--dangerously-skip-permissions");
    args << QStringLiteral("--fallback-model") << fallbackModel << QStringLiteral("-c") << QStringLiteral("-p")
         << QStringLiteral("--input-format") << QStringLiteral("stream-json") << QStringLiteral("--output-format")
         << QStringLiteral("stream-json") << QStringLiteral("--verbose");

    auto *process = new QProcess(this);
    process->setProgram(path);
    process->setArguments(args);
    process->setProcessEnvironment(ClaudeSpawner::_buildEnv(path));
    process->setWorkingDirectory(workingDirectory);
    _stdoutReader = OutputLineReader();
    _stderrDecoder = Utf8ChunkDecoder();

    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        for (const QString &line : _stdoutReader.feed(process->readAllStandardOutput()))
            _onStdoutLine(line);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        _stderrBuffer += _stderrDecoder.decode(process->readAllStandardError());
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus exitStatus) {
        _onExit(process, childExitStatus(exitCode, exitStatus));
    });
    auto start = std::make_shared<StartState>();
    connect(process, &QProcess::started, this, [start] { start->settled.complete(); });
    connect(process, &QProcess::errorOccurred, this, [this, process, start](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            start->error = process->errorString();
            start->settled.complete();
        } else if (error == QProcess::WriteError && process == _process) {
            _onWriteFailed(process->errorString());
        }
    });

    _process = process;
    _stdinOpen = true;
    _stopping = false;
    _processGone = CompletionSignal();
    process->start(QIODevice::ReadWrite);
    co_await start->settled;
    if (!self)
        co_return;
    if (start->error) {
        if (_process == process) {
            _process = nullptr;
            _stdinOpen = false;
            _processGone.complete();
        }
        process->deleteLater();
        throw ClaudeError(*start->error);
    }
}

void InteractiveClaudeSession::_onStdoutLine(const QString &line)
{
    if (isBlank(line))
        return;
    const QByteArray bytes = line.toUtf8();
    const json event = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (event.is_discarded() || !event.is_object())
        return;
    const std::shared_ptr<InteractiveTurn> turn = _currentTurn;
    if (!turn || turn->done.isCompleted())
        return;
    const auto type = event.find("type");
    if (type == event.end() || !type->is_string())
        return;
    if (*type == "result") {
        const auto result = event.find("result");
        if (result != event.end() && result->is_string())
            turn->result = QString::fromStdString(result->get<std::string>());
        const QString text = turn->result ? *turn->result : turn->textBuffer;
        if (!isBlank(text))
            call(turn->onOutput, text);
        turn->done.complete();
    } else if (*type == "assistant") {
        if (const auto progress = ClaudeSpawner::_progressFromEvent(event, turn->textBuffer))
            call(turn->onProgress, *progress);
    }
}

void InteractiveClaudeSession::_onWriteFailed(const QString &reason)
{
    _stdinOpen = false;
    const std::shared_ptr<InteractiveTurn> turn = _currentTurn;
    if (!turn || turn->done.isCompleted())
        return;
    call(turn->onError, QStringLiteral("Failed to send to Claude: ") + reason);
    _kill();
}

void InteractiveClaudeSession::_onExit(QProcess *process, int status)
{
    process->deleteLater();
    if (process != _process)
        return;
    // What the child wrote last, including a final line without a line break.
    QStringList lines = _stdoutReader.feed(process->readAllStandardOutput());
    lines += _stdoutReader.finish();
    for (const QString &line : std::as_const(lines))
        _onStdoutLine(line);
    _stderrBuffer += _stderrDecoder.decode(process->readAllStandardError());
    _stderrBuffer += _stderrDecoder.finish();

    const std::shared_ptr<InteractiveTurn> turn = _currentTurn;
    const bool wasCancelled = std::exchange(_cancelled, false);
    process->disconnect(this);
    _process = nullptr;
    _stdinOpen = false;
    _stopping = false;
    _idleTimer.stop();
    CompletionSignal gone = _processGone;

    if (turn && !turn->done.isCompleted()) {
        if (!wasCancelled) {
            const QString text = turn->result ? *turn->result : turn->textBuffer;
            if (!isBlank(text)) {
                call(turn->onOutput, text);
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

QCoro::Task<> InteractiveClaudeSession::_kill()
{
    _idleTimer.stop();
    if (_process && _stdinOpen) {
        // Qt closes the pipe once everything queued for it has been written.
        _process->closeWriteChannel();
        _stdinOpen = false;
    }
    if (_process) {
        _process->terminate();
        _stopping = true;
    }
    co_return;
}

QCoro::Task<bool> InteractiveClaudeSession::cancel()
{
    const bool wasBusy = _busy;
    _cancelled = true;
    co_await _kill();
    co_return wasBusy;
}
