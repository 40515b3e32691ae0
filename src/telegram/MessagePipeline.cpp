#include "telegram/MessagePipeline.h"

#include "async/Async.h"
#include "claude/ClaudeSpawner.h"
#include "claude/InteractiveClaudeSession.h"
#include "claude/SessionFiles.h"
#include "claude/StreamEventReader.h"
#include "telegram/BotReporter.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatSender.h"
#include "telegram/ChatStates.h"
#include "telegram/DynamicStatusMessage.h"
#include "telegram/PromptRun.h"
#include "telegram/ResponseSender.h"
#include "telegram/TelegramText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using std::chrono::milliseconds;

namespace {

const QString claudeTag = QStringLiteral("Claude");
const QString newSessionChoice = QStringLiteral("new");

} // namespace

MessagePipeline::MessagePipeline(const BotContext &context, ChatStates &chats, ClaudeSpawner &claude, QObject *parent)
    : QObject(parent), _context(context), _chats(chats), _claude(claude), _responses(new ResponseSender(context, this))
{
}

MessagePipeline::~MessagePipeline() = default;

// ---- a text prompt

QCoro::Task<> MessagePipeline::handleText(qint64 chatId, QString prompt)
{
    QPointer<MessagePipeline> self(this);
    if (!_chats.claimProcessing()) {
        co_await _context.sender->sendMessage(chatId, BotTexts::busyNotice);
        co_return;
    }

    std::optional<QString> failure;
    {
        // The claim is this handler's until its run is over, however it ends;
        // the failure notice below may take long to get through and holds nothing.
        const auto releaseClaim = qScopeGuard([self] {
            if (self)
                self->_chats.releaseProcessing();
        });
        try {
            const std::shared_ptr<PromptRun> run = _beginRun(chatId, prompt, true);
            std::exception_ptr runFailure;
            try {
                co_await _openRun(run, true);
                if (!self)
                    co_return;
                if (const std::optional<QString> chosen = _chats.selectedSession(chatId)) {
                    run->interactive = false;
                    co_await _runChosenSession(run, *chosen);
                } else {
                    co_await _runInteractive(run);
                }
            } catch (...) {
                runFailure = std::current_exception();
            }
            if (!self)
                co_return;
            co_await _finishRun(run, runFailure);
        } catch (...) {
            failure = Async::currentErrorText();
        }
    }
    if (self && failure)
        co_await reportFailure(chatId, *failure, QStringLiteral("MessagePipeline::handleText"));
}

QCoro::Task<> MessagePipeline::reportFailure(qint64 chatId, QString error, QString where)
{
    const BotReporter &reporter = *_context.reporter;
    reporter.report(QStringLiteral("Error handling message: ") + error);
    reporter.exception(error, where);
    // Tried again across network failures, as answers are: the user must learn
    // that the message was not handled.
    co_await Async::failureOf(_context.sender->deliver(chatId, BotTexts::failureNotice));
}

// ---- runs

std::shared_ptr<PromptRun> MessagePipeline::_beginRun(qint64 chatId, QString prompt, bool interactive)
{
    _activeRuns.removeIf([](const std::weak_ptr<PromptRun> &run) { return run.expired(); });
    auto run = std::make_shared<PromptRun>(chatId, std::move(prompt), interactive);
    _activeRuns.append(run);
    return run;
}

void MessagePipeline::_markCancelled(qint64 chatId)
{
    for (const std::weak_ptr<PromptRun> &weak : std::as_const(_activeRuns)) {
        const std::shared_ptr<PromptRun> run = weak.lock();
        // /cancel kills the one one-shot run whatever chat started it, but only
        // the asking chat's interactive session.
        if (run && (!run->interactive || run->chatId == chatId))
            run->cancelled = true;
    }
}

QCoro::Task<> MessagePipeline::stopRuns()
{
    QPointer<MessagePipeline> self(this);
    // Held here: a run that ends while its process goes must leave its status
    // message to this.
    QList<std::shared_ptr<PromptRun>> runs;
    for (const std::weak_ptr<PromptRun> &weak : std::as_const(_activeRuns)) {
        if (const std::shared_ptr<PromptRun> run = weak.lock()) {
            run->stopped = true;
            run->stopTyping();
            runs << run;
        }
    }
    // The children first, so that nothing edits or answers after the notice.
    co_await _chats.stopAllProcesses();
    // A stop (and a quit) does not wait long for the network.
    const milliseconds wait = _context.environment.timings.statusSendWait;
    QElapsedTimer waited;
    waited.start();
    const auto left = [&waited, wait] { return std::max(milliseconds(0), wait - milliseconds(waited.elapsed())); };
    for (const std::shared_ptr<PromptRun> &run : std::as_const(runs)) {
        if (!self)
            co_return;
        // A "Thinking..." still on its way is taken down when it comes.
        co_await CompletionSignal::waitFor(run->statusSettled, left());
        if (!self)
            co_return;
        co_await Async::waitAtMost(run->finishStatus(BotTexts::stoppedStatus), left(),
                                   _context.reporter->failureLogger(QStringLiteral("Stopped status")));
    }
}

void MessagePipeline::_startTyping(const std::shared_ptr<PromptRun> &run)
{
    QPointer<MessagePipeline> self(this);
    const qint64 chatId = run->chatId;
    run->startTyping(_context.environment.timings.typingInterval, [self, chatId] {
        if (self && self->_chats.isBusy() && self->_context.sender->client())
            self->_sendTypingQuietly(chatId);
    });
}

QCoro::Task<> MessagePipeline::_sendTypingQuietly(qint64 chatId)
{
    // The indicator is a courtesy; a lost one changes nothing.
    co_await Async::failureOf(_context.sender->sendChatAction(chatId, QStringLiteral("typing")));
}

QCoro::Task<> MessagePipeline::_openRun(std::shared_ptr<PromptRun> run, bool typingFirst)
{
    QPointer<MessagePipeline> self(this);
    // Neither the typing action nor "Thinking..." may keep the prompt from
    // running: each is waited for a little, then goes on without the run.
    const milliseconds wait = _context.environment.timings.statusSendWait;
    QElapsedTimer waited;
    waited.start();
    if (typingFirst) {
        co_await Async::waitAtMost(_sendTypingQuietly(run->chatId), wait,
                                   _context.reporter->failureLogger(QStringLiteral("Typing action")));
        if (!self)
            co_return;
    }
    _startTyping(run);
    const milliseconds left = std::max(milliseconds(0), wait - milliseconds(waited.elapsed()));
    co_await Async::waitAtMost(_showThinking(run), left, _context.reporter->failureLogger(QStringLiteral("Status message")));
}

QCoro::Task<> MessagePipeline::_showThinking(std::shared_ptr<PromptRun> run)
{
    QPointer<MessagePipeline> self(this);
    const auto settled = qScopeGuard([run] { run->statusSettled.complete(); });
    const Async::Attempt<TgMessage> sent =
        co_await Async::attempt(_context.sender->sendMessage(run->chatId, BotTexts::thinking));
    if (!self)
        co_return;
    if (!sent.value) {
        _context.reporter->log(LogLevel::warn, QStringLiteral("Status message not sent: ") + *sent.failure);
        co_return;
    }
    const BotTimings &timings = _context.environment.timings;
    run->setStatus(new DynamicStatusMessage(_context.sender, run->chatId, sent.value->messageId,
                                            timings.statusPhraseInterval, timings.statusActivityThrottle));
    // It came after the answer or the end of the run: it has nothing left to say.
    if (run->statusDeleted() || run->finished || run->stopped)
        co_await run->deleteStatus();
}

QCoro::Task<> MessagePipeline::_finishRun(std::shared_ptr<PromptRun> run, std::exception_ptr failure)
{
    // Whatever happened, nothing of this run goes on editing or typing. The
    // run's own failure counts first; one of its handlers' only without it.
    try {
        co_await run->settle();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    run->finished = true;
    run->stopTyping();
    run->cancelStatus();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MessagePipeline::_afterOneShotRun()
{
    co_await _chats.stopIdleInteractiveProcesses();
}

QCoro::Task<> MessagePipeline::_runInteractive(std::shared_ptr<PromptRun> run)
{
    QPointer<MessagePipeline> self(this);
    const BotReporter &reporter = *_context.reporter;
    reporter.report(QStringLiteral("Using interactive session"));
    // Kept alive by the chat's state for the life of the service, and by this run.
    const std::shared_ptr<InteractiveClaudeSession> session = _chats.interactiveFor(run->chatId);

    const ErrorHandling errors{QStringLiteral("Error (interactive): "), true, false};
    const auto onError = [self, run, errors](const QString &error) {
        run->outputSeen = true;
        if (self)
            run->track(self->_onRunError(run, error, errors));
    };
    const auto onOutput = [self, run](const QString &result) {
        run->outputSeen = true;
        if (self)
            run->track(self->_onRunOutput(run, result, true));
    };
    // Activity lines quote what claude reads and runs, which may name the token.
    const auto onProgress = [self, run](const QString &text) {
        if (self)
            run->showProgress(self->_context.reporter->redact(text));
    };
    co_await session->send(run->prompt, onError, onOutput, onProgress);
    if (!self)
        co_return;

    run->cancelStatus();
    run->stopTyping();
    co_await _logClaudeResult(run, std::nullopt);
    if (!self)
        co_return;
    if (!run->outputSeen && !run->statusDeleted())
        co_await _afterSilentRun(run);
}

QCoro::Task<> MessagePipeline::_runChosenSession(std::shared_ptr<PromptRun> run, QString sessionId)
{
    QPointer<MessagePipeline> self(this);
    _context.reporter->report(QStringLiteral("Using selected session: ") + sessionId);
    const ClaudeRunCallbacks callbacks =
        _oneShotCallbacks(run, ErrorHandling{QStringLiteral("Error (session): "), true, true}, true, true, sessionId);
    co_await _claude.executeWithSession(callbacks, _context.projectPath, run->prompt, sessionId,
                                        _context.skipPermissions);
    if (self)
        co_await _afterOneShotRun();
}

ClaudeRunCallbacks MessagePipeline::_oneShotCallbacks(const std::shared_ptr<PromptRun> &run, ErrorHandling errors,
                                                      bool fullOutput, bool logResult, std::optional<QString> sessionId)
{
    QPointer<MessagePipeline> self(this);
    ClaudeRunCallbacks callbacks;
    callbacks.onError = [self, run, errors](const QString &error) {
        if (self)
            run->track(self->_onRunError(run, error, errors));
    };
    callbacks.onOutput = [self, run, fullOutput](const QString &result) {
        if (self)
            run->track(self->_onRunOutput(run, result, fullOutput));
    };
    callbacks.onProgress = [self, run](const QString &text) {
        if (self)
            run->showProgress(self->_context.reporter->redact(text));
    };
    callbacks.onExit = [self, run, logResult, sessionId](int status) {
        if (self)
            run->track(self->_onRunExit(run, status, logResult, sessionId));
    };
    return callbacks;
}

QCoro::Task<> MessagePipeline::_onRunOutput(std::shared_ptr<PromptRun> run, QString result, bool full)
{
    QPointer<MessagePipeline> self(this);
    if (!run->answer)
        run->answer = result;
    co_await run->deleteStatus();
    if (!self)
        co_return;
    if (full && _isContextFullError(result)) {
        co_await _handleContextFull(run->chatId, run->prompt);
    } else if (full && _isRateLimitError(result)) {
        run->stopTyping();
        co_await _context.sender->deliver(run->chatId, BotTexts::rateLimitNotice);
    } else {
        co_await _responses->_sendResponse(run->chatId, result);
    }
}

QCoro::Task<> MessagePipeline::_onRunError(std::shared_ptr<PromptRun> run, QString error, ErrorHandling handling)
{
    QPointer<MessagePipeline> self(this);
    if (!run->error)
        run->error = error;
    // Started before anything else so that the run's ending sees the status
    // message as gone: an error was shown.
    QCoro::Task<> deletion = run->deleteStatus();
    if (handling.label)
        _context.reporter->log(LogLevel::error, *handling.label + error, claudeTag);
    co_await std::move(deletion);
    // What a child stopped with its bot says is not news to the chat.
    if (!self || run->stopped)
        co_return;
    if (handling.classify && handling.contextFullTest && _isContextFullError(error)) {
        co_await _handleContextFull(run->chatId, run->prompt);
    } else if (handling.classify && _isRateLimitError(error)) {
        run->stopTyping();
        co_await _context.sender->deliver(run->chatId, BotTexts::rateLimitNotice);
    } else {
        _context.reporter->report(QStringLiteral("Claude error: ") + error);
        co_await _context.sender->deliver(run->chatId, _context.reporter->redact(QStringLiteral("Error: ") + error));
    }
}

QCoro::Task<> MessagePipeline::_onRunExit(std::shared_ptr<PromptRun> run, int status, bool logResult,
                                          std::optional<QString> sessionId)
{
    QPointer<MessagePipeline> self(this);
    run->cancelStatus();
    run->stopTyping();
    _context.reporter->report(QStringLiteral("Claude exited with code ") + QString::number(status));
    if (logResult) {
        co_await _logClaudeResult(run, status, sessionId);
        if (!self)
            co_return;
    }
    if (!run->statusDeleted())
        co_await _afterSilentRun(run);
}

QCoro::Task<> MessagePipeline::_afterSilentRun(std::shared_ptr<PromptRun> run)
{
    // A stopped bot says so in the status message (stopRuns).
    if (run->stopped)
        co_return;
    QPointer<MessagePipeline> self(this);
    co_await run->deleteStatus();
    // A run stopped by /cancel has nothing to say: its "Cancelled" reply is the answer.
    if (!self || run->cancelled)
        co_return;
    co_await _handleNoOutput(run->chatId);
}

// ---- prompts built from media, and held prompts

QCoro::Task<> MessagePipeline::_handleMessageWithImages(qint64 chatId, QString text, QStringList imagePaths)
{
    if (!_context.sender->isConnected())
        co_return;
    if (!_chats.claimProcessing()) {
        co_await _context.sender->sendMessage(chatId, BotTexts::busyNotice);
        co_return;
    }
    QPointer<MessagePipeline> self(this);
    const auto releaseClaim = qScopeGuard([self] {
        if (self)
            self->_chats.releaseProcessing();
    });

    QStringList imageLines;
    for (const QString &path : std::as_const(imagePaths))
        imageLines << QStringLiteral("[Image: ") + path + QLatin1Char(']');
    const QString prompt = text + QStringLiteral("\n\n") + imageLines.join(QLatin1Char('\n'));

    const std::shared_ptr<PromptRun> run = _beginRun(chatId, prompt, false);
    std::exception_ptr failure;
    try {
        co_await _openRun(run, false);
        if (!self)
            co_return;
        const ClaudeRunCallbacks callbacks =
            _oneShotCallbacks(run, ErrorHandling{std::nullopt, true, true}, true, false, std::nullopt);
        if (const std::optional<QString> chosen = _chats.selectedSession(chatId))
            co_await _claude.executeWithSession(callbacks, _context.projectPath, prompt, *chosen, _context.skipPermissions);
        else
            co_await _claude.execute(callbacks, _context.projectPath, prompt, _context.skipPermissions);
        if (self)
            co_await _afterOneShotRun();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    co_await _finishRun(run, failure);
}

QCoro::Task<> MessagePipeline::_handleSessionSelection(qint64 chatId, QString choice)
{
    if (!_chats.heldPrompt(chatId)) {
        co_await _context.sender->sendMessage(chatId, BotTexts::noPendingNotice);
        co_return;
    }
    const BotReporter &reporter = *_context.reporter;
    const bool fresh = choice == newSessionChoice;
    if (!fresh && !ClaudeSpawner::isValidSessionId(choice)) {
        // Button data come from outside; only a session file's name may reach
        // claude. The held prompt stays for a proper choice.
        reporter.log(LogLevel::warn, QStringLiteral("Refused session choice: ") + choice);
        co_await _context.sender->sendMessage(chatId, reporter.redact(BotTexts::invalidSessionId + choice));
        co_return;
    }
    const QString prompt = _chats.takeHeldPrompt(chatId).value_or(QString());
    QPointer<MessagePipeline> self(this);

    reporter.report(QStringLiteral("Session selected: ") + choice);
    if (fresh) {
        _chats.clearSelectedSession(chatId);
        reporter.report(QStringLiteral("Cleared session selection (starting fresh)"));
    } else {
        _chats.selectSession(chatId, choice);
        reporter.report(QStringLiteral("Stored session selection: ") + choice);
    }

    const std::shared_ptr<PromptRun> run = _beginRun(chatId, prompt, false);
    std::exception_ptr failure;
    try {
        co_await _openRun(run, true);
        if (!self)
            co_return;
        const ErrorHandling errors{fresh ? QStringLiteral("Error (new session): ") : QStringLiteral("Error (resume): "),
                                   false, false};
        const QString &path = _context.projectPath;
        if (fresh) {
            _context.reporter->report(QStringLiteral("Starting fresh session"));
            _context.reporter->log(LogLevel::info, QStringLiteral("Starting fresh session"), claudeTag);
            const ClaudeRunCallbacks callbacks = _oneShotCallbacks(run, errors, false, true, std::nullopt);
            co_await _claude.executeNewSession(callbacks, path, prompt, _context.skipPermissions);
        } else {
            _context.reporter->report(QStringLiteral("Resuming session: ") + choice);
            _context.reporter->log(LogLevel::info, QStringLiteral("Resuming session: ") + choice, claudeTag);
            const ClaudeRunCallbacks callbacks = _oneShotCallbacks(run, errors, false, true, choice);
            co_await _claude.executeWithSession(callbacks, path, prompt, choice, _context.skipPermissions);
        }
        if (self)
            co_await _afterOneShotRun();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    co_await _finishRun(run, failure);
}

// ---- classification, picker, silence

bool MessagePipeline::_isRateLimitError(const QString &text)
{
    return text.contains(QLatin1String("rate limit"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("rate_limit"), Qt::CaseInsensitive);
}

bool MessagePipeline::_isContextFullError(const QString &text)
{
    for (const QLatin1String marker : {QLatin1String("prompt too long"), QLatin1String("prompt is too long"),
                                       QLatin1String("context limit"), QLatin1String("context window")}) {
        if (text.contains(marker, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QCoro::Task<> MessagePipeline::_handleContextFull(qint64 chatId, QString prompt)
{
    QPointer<MessagePipeline> self(this);
    _context.reporter->report(QStringLiteral("Context full, showing session picker"));
    _chats.holdPrompt(chatId, prompt);

    const QList<ClaudeSessionInfo> sessions = co_await SessionFiles::listSessions(_context.projectPath);
    if (!self)
        co_return;
    _context.reporter->report(QStringLiteral("Found ") + QString::number(sessions.size()) + QStringLiteral(" sessions"));

    QStringList lines{QStringLiteral("⚠️ Context is full. Choose a session:\n"),
                      QStringLiteral("🆕 Start Fresh - Begin new conversation")};
    TgInlineKeyboard keyboard{{TgInlineButton{QStringLiteral("🆕 Start Fresh"), QStringLiteral("session:new")}}};
    const QString keycap = QStringLiteral("\uFE0F\u20E3");
    const qsizetype shown = std::min<qsizetype>(sessions.size(), 4);
    for (qsizetype i = 0; i < shown; ++i) {
        const ClaudeSessionInfo &session = sessions.at(i);
        const QString n = QString::number(i + 1);
        const QString size = QString::number(static_cast<qint64>(std::floor(session.sizeBytes / 1024.0 + 0.5)));
        const QString age = TelegramText::formatAge(session.modified);
        QString preview = TelegramText::truncate(session.firstPrompt, 50);
        preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines << QStringLiteral("\n") + n + keycap + QLatin1Char(' ') + age + QStringLiteral(" • ") + size
                     + QStringLiteral("KB\n└ \"") + preview + QLatin1Char('"');
        keyboard.append({TgInlineButton{n + keycap + QStringLiteral(" Resume (") + age + QLatin1Char(')'),
                                        QStringLiteral("session:") + session.id}});
    }

    TgSendOptions options;
    options.inlineKeyboard = keyboard;
    co_await _context.sender->deliver(chatId, lines.join(QLatin1Char('\n')), options);
}

QCoro::Task<> MessagePipeline::_handleNoOutput(qint64 chatId)
{
    QPointer<MessagePipeline> self(this);
    const std::optional<QString> plan = co_await _checkForNewPlan();
    if (!self)
        co_return;
    if (!plan)
        co_await _context.sender->deliver(chatId, BotTexts::noOutputNotice);
    else
        co_await _responses->_sendResponse(chatId, BotTexts::planHeader + *plan);
}

QCoro::Task<std::optional<QString>> MessagePipeline::_checkForNewPlan()
{
    const BotReporter &reporter = *_context.reporter;
    try {
        const QDir plans(QDir(ClaudeLocator::_homeDir()).filePath(QStringLiteral(".claude/plans")));
        if (!plans.exists())
            co_return std::nullopt;

        const QDateTime now = QDateTime::currentDateTime();
        const qint64 maxAgeSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(_context.environment.timings.planMaxAge).count();
        std::optional<QFileInfo> newest;
        const QFileInfoList entries =
            plans.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (entry.isSymLink() || !entry.isFile() || !entry.filePath().endsWith(QLatin1String(".md")))
                continue;
            const QDateTime modified = entry.lastModified();
            if (modified.secsTo(now) > maxAgeSeconds)
                continue;
            if (!newest || modified > newest->lastModified())
                newest = entry;
        }
        if (!newest)
            co_return std::nullopt;

        QFile file(newest->filePath());
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(("cannot read " + newest->fileName() + ": " + file.errorString()).toStdString());
        const QString text = QString::fromUtf8(file.readAll());
        if (text.isEmpty())
            co_return std::nullopt;
        reporter.report(QStringLiteral("Detected plan file: ") + newest->fileName());
        reporter.log(LogLevel::info, QStringLiteral("Plan detected: ") + newest->fileName(), claudeTag);
        co_return text;
    } catch (const std::exception &e) {
        reporter.log(LogLevel::debug, QStringLiteral("Plan check error: ") + QString::fromUtf8(e.what()), claudeTag);
    }
    co_return std::nullopt;
}

QCoro::Task<> MessagePipeline::_logClaudeResult(std::shared_ptr<PromptRun> run, std::optional<int> exitCode,
                                                std::optional<QString> sessionId)
{
    const BotReporter &reporter = *_context.reporter;
    const auto firstLine = [](const QString &text) { return TelegramText::truncate(StreamEventReader::_firstLine(text), 100); };
    // An interactive turn ends without its process: it has no exit code.
    const bool oneShot = !run->interactive;
    const QString exit = exitCode ? QStringLiteral("exit ") + QString::number(*exitCode) : QStringLiteral("exit null");
    LogLevel level = LogLevel::info;
    QString outcome;
    const QString why = run->error ? QStringLiteral(": ") + firstLine(*run->error) : QString();
    if (run->cancelled) {
        outcome = oneShot ? QStringLiteral("Cancelled (") + exit + QLatin1Char(')') : QStringLiteral("Turn cancelled");
    } else if (oneShot && !exitCode) {
        level = LogLevel::warn;
        outcome = QStringLiteral("Process terminated (exit null)") + why;
    } else if (oneShot && *exitCode != 0) {
        level = LogLevel::error;
        outcome = QStringLiteral("Failed with exit code ") + QString::number(*exitCode) + why;
    } else if (run->error) {
        level = LogLevel::error;
        outcome = (oneShot ? QStringLiteral("Failed (exit 0)") : QStringLiteral("Turn failed")) + why;
    } else if (oneShot) {
        outcome = QStringLiteral("Completed successfully (exit 0)");
    } else if (run->answer) {
        outcome = QStringLiteral("Turn answered");
    } else {
        level = LogLevel::warn;
        outcome = QStringLiteral("Turn ended without output");
    }
    reporter.log(level, outcome, claudeTag);
    reporter.log(level, QStringLiteral("Prompt: \"") + TelegramText::truncate(run->prompt, 100) + QLatin1Char('"'), claudeTag);
    if (run->answer)
        reporter.log(LogLevel::info, QStringLiteral("Output preview: \"") + firstLine(*run->answer) + QLatin1Char('"'), claudeTag);
    else if (!run->error && !run->cancelled)
        reporter.log(LogLevel::debug, QStringLiteral("Output preview: no output"), claudeTag);
    if (sessionId)
        reporter.log(LogLevel::debug, QStringLiteral("Session: ") + *sessionId, claudeTag);
    co_return;
}
