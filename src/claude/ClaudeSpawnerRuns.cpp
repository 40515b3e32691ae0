#include "claude/ClaudeSpawner.h"

#include "claude/ChildExitStatus.h"
#include "async/CompletionSignal.h"
#include "claude/OutputLineReader.h"
#include "claude/Utf8ChunkDecoder.h"
#include "logging/LogService.h"

#include <QProcess>
#include <QRegularExpression>

#include <memory>

using nlohmann::json;

namespace {

const QString alreadyRunningMessage = QStringLiteral("Claude is already running");

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// The state of one run; shared by the coroutine and the output handlers.
struct RunState
{
    // Once the spawner is gone its owner is too: nothing is reported any more.
    QPointer<ClaudeSpawner> owner;
    ClaudeRunCallbacks callbacks;
    OutputLineReader output;
    Utf8ChunkDecoder errorDecoder;
    QString errorText;
    std::optional<QString> result;
    QString textBuffer;
    bool delivered = false;
    CompletionSignal ended;
    int status = 0;
    std::optional<QString> startError;
};

bool isBlank(QStringView text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// A member's text when it is a string, else "". Other values are never
// written out again: one line of output may nest them without limit.
QString textForm(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}

std::optional<std::string> stringMember(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The first count UTF-16 units of text, without splitting a surrogate pair.
QString leftChars(const QString &text, qsizetype count)
{
    if (count > 0 && count < text.size() && text[count - 1].isHighSurrogate())
        --count;
    return text.left(count);
}

void call(const std::function<void(const QString &)> &callback, const QString &text)
{
    if (callback)
        callback(text);
}

void deliverIfReady(RunState &state)
{
    if (state.delivered)
        return;
    const QString text = state.result ? *state.result : state.textBuffer;
    if (isBlank(text))
        return;
    state.delivered = true;
    call(state.callbacks.onOutput, text);
}

void handleOutputLine(RunState &state, const QString &line)
{
    if (!state.owner || isBlank(line))
        return;
    const QByteArray bytes = line.toUtf8();
    const json event = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (event.is_discarded() || !event.is_object())
        return;
    const std::optional<std::string> type = stringMember(event, "type");
    if (type == "result") {
        if (const auto result = stringMember(event, "result"))
            state.result = QString::fromStdString(*result);
        deliverIfReady(state);
    } else if (type == "assistant") {
        if (const auto progress = ClaudeSpawner::_progressFromEvent(event, state.textBuffer))
            call(state.callbacks.onProgress, *progress);
    }
}

} // namespace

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
        co_await findClaudePath();
        if (!self)
            co_return;
        QStringList args;
        if (skipPermissions)
            args << QStringLiteral("--dangerously-skip-permissions");
        args << QStringLiteral("--fallback-model") << QStringLiteral("sonnet") << modeArgs;
        co_await _runStreaming(callbacks, workingDirectory, args, prompt);
    } catch (const ClaudeError &e) {
        failure = e.text();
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
    QProcess *ours = nullptr;
    // A killed run may end after a new one has started; it then must not clear
    // the new run's state.
    const auto releaseIfOurs = [&self, &ours] {
        if (self && ours && self->_process.data() == ours) {
            self->isRunning = false;
            self->_process = nullptr;
        }
    };
    bool exitReported = false;
    std::optional<QString> failure;
    try {
        const QString path = co_await findClaudePath();
        args << QStringLiteral("--output-format") << QStringLiteral("stream-json") << QStringLiteral("--verbose")
             << QStringLiteral("--") << prompt;
        isRunning = true;

        auto state = std::make_shared<RunState>();
        state->owner = this;
        state->callbacks = callbacks;
        std::unique_ptr<QProcess, DeleteLater> process(new QProcess);
        QProcess *child = process.get();
        ours = child;
        _process = child;
        child->setProgram(path);
        child->setArguments(args);
        child->setProcessEnvironment(_buildEnv(path));
        child->setWorkingDirectory(workingDirectory);
        // The prompt travels only as an argument; the tool must not wait for input.
        child->setStandardInputFile(QProcess::nullDevice());
        QObject::connect(child, &QProcess::readyReadStandardOutput, child, [state, child] {
            for (const QString &line : state->output.feed(child->readAllStandardOutput()))
                handleOutputLine(*state, line);
        });
        QObject::connect(child, &QProcess::readyReadStandardError, child, [state, child] {
            state->errorText += state->errorDecoder.decode(child->readAllStandardError());
        });
        QObject::connect(child, &QProcess::finished, child,
                         [state](int exitCode, QProcess::ExitStatus exitStatus) {
                             state->status = childExitStatus(exitCode, exitStatus);
                             state->ended.complete();
                         });
        QObject::connect(child, &QProcess::errorOccurred, child, [state, child](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            state->startError = child->errorString();
            state->ended.complete();
        });
        child->start();
        co_await state->ended;
        if (!self)
            co_return;
        if (state->startError)
            throw ClaudeError(*state->startError);

        // Whatever is still buffered, and a last line without a line break.
        QStringList lines = state->output.feed(child->readAllStandardOutput());
        lines += state->output.finish();
        for (const QString &line : std::as_const(lines))
            handleOutputLine(*state, line);
        state->errorText += state->errorDecoder.decode(child->readAllStandardError());
        state->errorText += state->errorDecoder.finish();

        releaseIfOurs();
        if (!state->delivered) {
            const QString text = state->result ? *state->result : state->textBuffer;
            if (!isBlank(text)) {
                state->delivered = true;
                call(callbacks.onOutput, text);
            } else if (!state->errorText.isEmpty() && state->status != 0) {
                call(callbacks.onError, state->errorText);
            }
        }
        exitReported = true;
        if (callbacks.onExit)
            callbacks.onExit(state->status);
    } catch (const ClaudeError &e) {
        failure = e.text();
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
    _process->terminate();
    isRunning = false;
    _process = nullptr;
}

std::optional<QString> ClaudeSpawner::_progressFromEvent(const json &event, QString &textBuffer)
{
    const auto message = event.find("message");
    if (message == event.end() || !message->is_object())
        return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_array())
        return std::nullopt;
    std::optional<QString> last;
    for (const json &block : *content) {
        if (!block.is_object())
            continue;
        const std::optional<std::string> type = stringMember(block, "type");
        if (type == "thinking") {
            const QString thinking = textForm(block, "thinking");
            if (!isBlank(thinking))
                last = _firstLine(thinking);
        } else if (type == "text") {
            const QString text = textForm(block, "text");
            if (!isBlank(text)) {
                textBuffer += text;
                last = _firstLine(text);
            }
        } else if (type == "tool_use") {
            last = _toolActivity(block);
        }
    }
    return last;
}

QString ClaudeSpawner::_toolActivity(const json &block)
{
    QString name = textForm(block, "name");
    if (!block.contains("name") || !block.at("name").is_string())
        name = QStringLiteral("tool");

    QString detail;
    const auto input = block.find("input");
    if (input != block.end() && input->is_object()) {
        for (const char *key : {"file_path", "path", "pattern", "command"}) {
            const auto value = input->find(key);
            if (value == input->end() || !value->is_string())
                continue;
            QString s = textForm(*input, key);
            const qsizetype slash = s.lastIndexOf(QLatin1Char('/'));
            if (slash >= 0)
                s = s.mid(slash + 1);
            if (s.size() > 40)
                s = leftChars(s, 40) + QChar(0x2026);
            detail = QLatin1Char(' ') + s;
            break;
        }
    }

    if (name == QLatin1String("Read"))
        return QStringLiteral("📖 Reading") + detail;
    if (name == QLatin1String("Edit") || name == QLatin1String("Write") || name == QLatin1String("NotebookEdit"))
        return QStringLiteral("✏️ Editing") + detail;
    if (name == QLatin1String("Bash"))
        return QStringLiteral("⚡ Running") + detail;
    if (name == QLatin1String("Grep") || name == QLatin1String("Glob"))
        return QStringLiteral("🔍 Searching") + detail;
    if (name == QLatin1String("Task"))
        return QStringLiteral("🤖 Delegating to agent");
    if (name == QLatin1String("WebFetch") || name == QLatin1String("WebSearch"))
        return QStringLiteral("🌐 Searching the web");
    return QStringLiteral("🔧 ") + name;
}

QString ClaudeSpawner::_firstLine(const QString &text)
{
    for (const QStringView piece : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = piece.trimmed();
        if (line.isEmpty())
            continue;
        if (line.size() <= 100)
            return line.toString();
        return leftChars(line.toString(), 100) + QChar(0x2026);
    }
    return QString();
}
