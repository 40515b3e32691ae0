#include "claude/ClaudeProcess.h"

#include "claude/ChildExitStatus.h"
#include "claude/ClaudeError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace {

// The children that destroyed ClaudeProcess objects let go, until each has
// ended and deleted itself. The event loop ends them; when the program exits
// before it has, they are ended on the way out.
QList<QPointer<QProcess>> &lingeringChildren()
{
    static QList<QPointer<QProcess>> children;
    return children;
}

void addLingeringChild(QProcess *process)
{
    static const bool routineAdded = [] {
        qAddPostRoutine(&ClaudeProcess::endLingeringChildren);
        return true;
    }();
    Q_UNUSED(routineAdded);
    QList<QPointer<QProcess>> &children = lingeringChildren();
    children.removeIf([](const QPointer<QProcess> &child) { return child.isNull(); });
    children.append(process);
}

struct StartState
{
    CompletionSignal settled;
    std::optional<QString> error;
};

} // namespace

ClaudeProcess::ClaudeProcess(std::chrono::milliseconds killGrace, QObject *parent)
    : QObject(parent), _killGrace(killGrace)
{
}

ClaudeProcess::~ClaudeProcess()
{
    QProcess *process = _process.data();
    if (process && process->state() != QProcess::NotRunning) {
        // Let the child go without blocking on it: asked to end, then ended,
        // it deletes itself once it has exited.
        process->disconnect(this);
        process->setParent(nullptr);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        if (_inputOpen)
            process->closeWriteChannel();
        process->terminate();
        auto *kill = new QTimer(process);
        kill->setSingleShot(true);
        connect(kill, &QTimer::timeout, process, &QProcess::kill);
        kill->start(_killGrace);
        addLingeringChild(process);
    }
    // Whoever waits for the end wakes up, finds this gone and returns.
    _ended.complete();
}

QCoro::Task<> ClaudeProcess::start(QString program, QStringList arguments, QProcessEnvironment environment,
                                   QString workingDirectory, bool withInput)
{
    QPointer<ClaudeProcess> self(this);
    auto *process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(workingDirectory);
    if (!withInput)
        process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, &ClaudeProcess::_readOutput);
    connect(process, &QProcess::readyReadStandardError, this, &ClaudeProcess::_readError);
    connect(process, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus exitStatus) { _onFinished(exitCode, int(exitStatus)); });

    auto start = std::make_shared<StartState>();
    connect(process, &QProcess::started, this, [start] { start->settled.complete(); });
    connect(process, &QProcess::errorOccurred, this, [this, process, start](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            start->error = process->errorString();
            start->settled.complete();
        } else if (error == QProcess::WriteError && _inputOpen) {
            _inputOpen = false;
            if (onWriteFailed)
                onWriteFailed(process->errorString());
        }
    });

    _process = process;
    _inputOpen = withInput;
    process->start(withInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    co_await start->settled;
    if (!self)
        co_return;
    if (start->error) {
        // A child that never ran has ended as far as anyone waits for it.
        _process = nullptr;
        _inputOpen = false;
        _exitStatus = -1;
        _ended.complete();
        process->deleteLater();
        throw ClaudeError(*start->error);
    }
}

bool ClaudeProcess::write(const QByteArray &bytes)
{
    if (!_process || !_inputOpen || _process->state() != QProcess::Running)
        return false;
    return _process->write(bytes) == bytes.size();
}

void ClaudeProcess::closeInput()
{
    if (_process && _inputOpen)
        _process->closeWriteChannel(); // once what is queued has been written
    _inputOpen = false;
}

bool ClaudeProcess::isRunning() const
{
    return _process && _process->state() != QProcess::NotRunning;
}

void ClaudeProcess::stop()
{
    if (!isRunning() || _stopping)
        return;
    _stopping = true;
    _process->terminate();
    auto *kill = new QTimer(_process);
    kill->setSingleShot(true);
    connect(kill, &QTimer::timeout, _process.data(), &QProcess::kill);
    kill->start(_killGrace);
}

QCoro::Task<int> ClaudeProcess::finished()
{
    QPointer<ClaudeProcess> self(this);
    const CompletionSignal ended = _ended;
    co_await ended;
    if (!self)
        co_return -1;
    co_return self->_exitStatus.value_or(-1);
}

QCoro::Task<> ClaudeProcess::stopAndWait()
{
    stop();
    // SIGKILL follows the grace period, so the end comes; the limit only
    // guards against a child the system cannot end at all.
    const CompletionSignal ended = _ended;
    co_await CompletionSignal::waitFor(ended, _killGrace + std::chrono::seconds(2));
}

void ClaudeProcess::endLingeringChildren()
{
    // All were asked to end when they were let go: one short wait serves them all.
    const QList<QPointer<QProcess>> children = std::exchange(lingeringChildren(), {});
    const QDeadlineTimer grace(500);
    for (const QPointer<QProcess> &child : children) {
        if (child && child->state() != QProcess::NotRunning && !child->waitForFinished(int(grace.remainingTime()))) {
            child->kill();
            child->waitForFinished(1000);
        }
    }
    for (const QPointer<QProcess> &child : children)
        delete child.data();
}

QString ClaudeProcess::errorString() const
{
    return _process ? _process->errorString() : QString();
}

void ClaudeProcess::_readOutput()
{
    if (!_process)
        return;
    QPointer<ClaudeProcess> self(this);
    const QStringList lines = _lines.feed(_process->readAllStandardOutput());
    for (const QString &line : lines) {
        if (!self)
            return;
        if (onLine)
            onLine(line);
    }
}

void ClaudeProcess::_readError()
{
    if (!_process)
        return;
    const QString text = _errorDecoder.decode(_process->readAllStandardError());
    if (!text.isEmpty() && onErrorText)
        onErrorText(text);
}

void ClaudeProcess::_onFinished(int exitCode, int exitStatus)
{
    QPointer<ClaudeProcess> self(this);
    // What the child wrote last, including a final line without a line break.
    _readOutput();
    if (!self)
        return;
    for (const QString &line : _lines.finish()) {
        if (onLine)
            onLine(line);
        if (!self)
            return;
    }
    _readError();
    if (!self)
        return;
    if (const QString rest = _errorDecoder.finish(); !rest.isEmpty() && onErrorText)
        onErrorText(rest);
    if (!self)
        return;
    const int status = childExitStatus(exitCode, QProcess::ExitStatus(exitStatus));
    _exitStatus = status;
    _inputOpen = false;
    if (_process)
        _process->deleteLater();
    _process = nullptr;
    _ended.complete();
    emit ended(status);
}
