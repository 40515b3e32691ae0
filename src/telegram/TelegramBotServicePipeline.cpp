// The message pipeline of TelegramBotService: from a prompt to a claude run
// and back.

#include "telegram/TelegramBotService.h"

#include "claude/ClaudeSpawner.h"
#include "claude/InteractiveClaudeSession.h"
#include "telegram/DynamicStatusMessage.h"
#include "telegram/PromptRun.h"
#include "telegram/ScopeExit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

// Busy is a state of the whole service, not of one chat: a run in any chat's interactive session
// makes the others wait too.
bool TelegramBotService::_claudeBusy() const
{
    // The flag covers the stretch in which a handler has its claim but claude has not started yet,
    // for instance while the thinking message is being sent.
    if (_isProcessing || _claude->isRunning)
        return true;
    // The pointer is tested because _interactiveFor() puts an empty entry into the map before it
    // fills it.
    for (const auto &session : _interactiveSessions) {
        if (session && session->isBusy())
            return true;
    }
    return false;
}

// A caller that gets true must set _isProcessing back to false itself; _handleMessage and
// _handleMessageWithImages do so through a ScopeExit, which also works when they throw or return
// early.
bool TelegramBotService::_claimProcessing()
{
    // Checked and set without a wait in between: two handlers can never both
    // get the claim.
    if (_claudeBusy())
        return false;
    _isProcessing = true;
    return true;
}

// Creates the chat's session on first use. The map keeps the ownership, so the returned pointer is
// not to be deleted.
InteractiveClaudeSession *TelegramBotService::_interactiveFor(qint64 chatId)
{
    // A reference into the map: for a new chat the lookup inserts an empty pointer, and the
    // assignment below fills that same entry.
    auto &session = _interactiveSessions[chatId];
    if (!session)
        session = std::make_shared<InteractiveClaudeSession>(projectPath, skipPermissions);
    return session.get();
}

// ---- runs

namespace {

const QString claudeTag = QStringLiteral("Claude");
// Must equal what follows "session:" in the button data of the Start Fresh button in
// _handleContextFull().
const QString newSessionChoice = QStringLiteral("new");

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// Redacts here, so that callers can pass error texts and session ids as they come.
void TelegramBotService::_logTagged(LogLevel level, const QString &tag, const QString &message) const
{
    logDetached(level, tag, _redact(message));
}

// Registers the run for /cancel through a weak pointer. The run itself is kept alive by the
// handler's coroutine and by the callbacks that capture it, not by the list.
std::shared_ptr<PromptRun> TelegramBotService::_beginRun(qint64 chatId, QString prompt, bool interactive)
{
    // Runs that have ended are swept out when the next one begins, which keeps the list from
    // growing.
    _activeRuns.removeIf([](const std::weak_ptr<PromptRun> &run) { return run.expired(); });
    auto run = std::make_shared<PromptRun>(chatId, std::move(prompt), interactive);
    _activeRuns.append(run);
    return run;
}

// Only sets a flag; stopping the process is not done here. _afterSilentRun() reads the flag to
// stay quiet about a run that ended without output because it was cancelled.
void TelegramBotService::_markCancelled(qint64 chatId)
{
    for (const std::weak_ptr<PromptRun> &weak : std::as_const(_activeRuns)) {
        const std::shared_ptr<PromptRun> run = weak.lock();
        // /cancel kills the one one-shot run whatever chat started it, but only
        // the asking chat's interactive session.
        if (run && (!run->interactive || run->chatId == chatId))
            run->cancelled = true;
    }
}

// The callback captures the chat id and not the run, so that a callback held by the run does not
// own the run in turn and keep it alive.
void TelegramBotService::_startTyping(const std::shared_ptr<PromptRun> &run)
{
    QPointer<TelegramBotService> self(this);
    const qint64 chatId = run->chatId;
    run->startTyping(_environment.timings.typingInterval, [self, chatId] {
        // A tick that finds claude idle or the client gone sends nothing.
        if (self && self->_claudeBusy() && self->_sender->client())
            self->_sendTypingQuietly(chatId);
    });
}

// Called without co_await from the typing timer: a QCoro task starts at once and goes on when its
// Task object is dropped. Nobody would receive an exception, so it is caught here.
QCoro::Task<> TelegramBotService::_sendTypingQuietly(qint64 chatId)
{
    try {
        co_await _sender->sendChatAction(chatId, QStringLiteral("typing"));
    } catch (const std::exception &) {
        // The indicator is a courtesy; a lost one changes nothing.
    }
}

// The run is taken by value, as in the other coroutines here, so that it outlives the waits even
// when the caller's copy is gone.
QCoro::Task<> TelegramBotService::_showThinking(std::shared_ptr<PromptRun> run)
{
    QPointer<TelegramBotService> self(this);
    // The status needs the id of a message that exists, so it is set up only after the answer. If
    // sending throws, the run goes without a status.
    const TgMessage sent = co_await _sender->sendMessage(run->chatId, thinkingText);
    if (!self)
        co_return;
    run->setStatus(new DynamicStatusMessage(_sender, run->chatId, sent.messageId,
                                            _environment.timings.statusPhraseInterval,
                                            _environment.timings.statusActivityThrottle));
}

QCoro::Task<> TelegramBotService::_endRun(std::shared_ptr<PromptRun> run)
{
    // Whatever happened, nothing of this run goes on editing or typing.
    std::exception_ptr failure;
    // settle() can throw what a handler threw. It is caught so that the two calls below still run,
    // and thrown again after them.
    try {
        co_await run->settle();
    } catch (...) {
        failure = std::current_exception();
    }
    run->stopTyping();
    run->cancelStatus();
    if (failure)
        std::rethrow_exception(failure);
}

// Ends the run and then reports a single failure. If the run failed and a handler failed too, the
// handler's exception is dropped and the run's goes to the caller.
QCoro::Task<> TelegramBotService::_finishRun(std::shared_ptr<PromptRun> run, std::exception_ptr failure)
{
    // The run's own failure counts first; one of its handlers' only without it.
    try {
        // Awaited even when the run has already failed, since the typing timer and the status must
        // end in that case too.
        co_await _endRun(run);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Sends the prompt to the chat's long-lived session. The answers arrive through the callbacks,
// which hand their work to the run; what the run has noted by the time send() returns decides
// whether it was silent.
QCoro::Task<> TelegramBotService::_runInteractive(std::shared_ptr<PromptRun> run)
{
    QPointer<TelegramBotService> self(this);
    _report(QStringLiteral("Using interactive session"));
    // Kept alive by the map for the life of the service, and by this run.
    _interactiveFor(run->chatId);
    const std::shared_ptr<InteractiveClaudeSession> session = _interactiveSessions.value(run->chatId);

    const ErrorHandling errors{QStringLiteral("Error (interactive): "), true, false};
    const auto onError = [self, run, errors](const QString &error) {
        // Set before the handler starts, so that the test for a silent run at the end holds even
        // if the handler is still waiting for Telegram.
        run->outputSeen = true;
        // The callback cannot wait, but the handler is a coroutine. Its task is given to the run,
        // so that settle() in _endRun() can wait for it and pass on its failure.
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
            run->showProgress(self->_redact(text));
    };
    co_await session->send(run->prompt, onError, onOutput, onProgress);
    if (!self)
        co_return;

    // Ends the status phrases and the typing before the log is awaited; otherwise they could go on
    // during that wait.
    run->cancelStatus();
    run->stopTyping();
    co_await _logClaudeResult(0, run->prompt);
    if (!self)
        co_return;
    // Either mark means the user got an answer: outputSeen comes from the callbacks above,
    // statusDeleted() from a handler that took the thinking message away.
    if (!run->outputSeen && !run->statusDeleted())
        co_await _afterSilentRun(run);
}

QCoro::Task<> TelegramBotService::_runChosenSession(std::shared_ptr<PromptRun> run, QString sessionId)
{
    _report(QStringLiteral("Using selected session: ") + sessionId);
    // Everything is switched on: errors and output are both tested for a full context and a rate
    // limit, and the exit is logged with the session id.
    const ClaudeRunCallbacks callbacks =
        _oneShotCallbacks(run, ErrorHandling{QStringLiteral("Error (session): "), true, true}, true, true, sessionId);
    co_await _claude->executeWithSession(callbacks, projectPath, run->prompt, sessionId, skipPermissions);
}

// Builds the four callbacks of a one-shot claude process. They hold the run strongly and the
// service weakly, so a late call finds a valid run and does nothing if the service is gone.
ClaudeRunCallbacks TelegramBotService::_oneShotCallbacks(const std::shared_ptr<PromptRun> &run, ErrorHandling errors,
                                                         bool fullOutput, bool logResult,
                                                         std::optional<QString> sessionId)
{
    QPointer<TelegramBotService> self(this);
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
            run->showProgress(self->_redact(text));
    };
    // The exit handler is tracked like the others, so that _finishRun() does not end the run
    // before the silent-run check is through.
    callbacks.onExit = [self, run, logResult, sessionId](int status) {
        if (self)
            run->track(self->_onRunExit(run, status, logResult, sessionId));
    };
    return callbacks;
}

// Takes the result by value because the callback that passes it returns at the first wait. full
// says whether the text is also searched for limit messages.
QCoro::Task<> TelegramBotService::_onRunOutput(std::shared_ptr<PromptRun> run, QString result, bool full)
{
    QPointer<TelegramBotService> self(this);
    // Deleting the thinking message is also the mark of an answered run: _onRunExit() and
    // _runInteractive() look at statusDeleted() before they speak of silence.
    co_await run->deleteStatus();
    if (!self)
        co_return;
    // Limits can arrive as ordinary output. With full off, as after a choice in the picker, the
    // text goes out unchanged, so such a run cannot open another picker.
    if (full && _isContextFullError(result)) {
        co_await _handleContextFull(run->chatId, run->prompt);
    } else if (full && _isRateLimitError(result)) {
        // The typing indicator would suggest that an answer is still on its way.
        run->stopTyping();
        co_await _deliver(run->chatId, rateLimitNotice);
    } else {
        co_await _sendResponse(run->chatId, result);
    }
}

QCoro::Task<> TelegramBotService::_onRunError(std::shared_ptr<PromptRun> run, QString error, ErrorHandling handling)
{
    QPointer<TelegramBotService> self(this);
    // Started before anything else so that the run's ending sees the status
    // message as gone: an error was shown.
    QCoro::Task<> deletion = run->deleteStatus();
    // The deletion is already under way here, since a QCoro task runs up to its first wait when it
    // is called. It is awaited only after the log line is written.
    if (handling.label)
        _logTagged(LogLevel::error, claudeTag, *handling.label + error);
    co_await std::move(deletion);
    if (!self)
        co_return;
    // The full context is tested first: an error that names both limits shows the picker and not
    // the rate limit notice.
    if (handling.classify && handling.contextFullTest && _isContextFullError(error)) {
        co_await _handleContextFull(run->chatId, run->prompt);
    } else if (handling.classify && _isRateLimitError(error)) {
        run->stopTyping();
        co_await _deliver(run->chatId, rateLimitNotice);
    } else {
        _report(QStringLiteral("Claude error: ") + error);
        // Redacted as a whole because the error text is not the bot's own and goes straight into
        // the chat.
        co_await _deliver(run->chatId, _redact(QStringLiteral("Error: ") + error));
    }
}

// Ends the display of the run, logs its result if asked and then looks whether anything was said.
// A status message that is still there means that neither output nor an error was handled.
QCoro::Task<> TelegramBotService::_onRunExit(std::shared_ptr<PromptRun> run, int status, bool logResult,
                                             std::optional<QString> sessionId)
{
    QPointer<TelegramBotService> self(this);
    // Done before the first wait, so that no timer edits the status or sends typing while the log
    // is written.
    run->cancelStatus();
    run->stopTyping();
    _report(QStringLiteral("Claude exited with code ") + QString::number(status));
    if (logResult) {
        co_await _logClaudeResult(status, run->prompt, sessionId);
        if (!self)
            co_return;
    }
    if (!run->statusDeleted())
        co_await _afterSilentRun(run);
}

// Reached by runs that ended without output or error. The thinking message is removed in any case,
// also for a cancelled run; only what follows depends on the flag.
QCoro::Task<> TelegramBotService::_afterSilentRun(std::shared_ptr<PromptRun> run)
{
    QPointer<TelegramBotService> self(this);
    co_await run->deleteStatus();
    // A run stopped by /cancel has nothing to say: its "Cancelled" reply is the answer.
    if (!self || run->cancelled)
        co_return;
    co_await _handleNoOutput(run->chatId);
}

// ---- prompts built from media, and held prompts

QCoro::Task<> TelegramBotService::_handleMessageWithImages(qint64 chatId, QString text, QStringList imagePaths)
{
    if (!_sender->isConnected())
        co_return;
    // The caller's own busy test may be out of date by now, since a download can lie between the
    // two; this is the one that counts.
    if (!_claimProcessing()) {
        co_await _reply(chatId, busyNotice);
        co_return;
    }
    QPointer<TelegramBotService> self(this);
    // Created only after the claim was won, so unlike in _handleMessage it needs no flag to know
    // whose claim it releases.
    const ScopeExit releaseClaim([self] {
        if (self)
            self->_isProcessing = false;
    });

    // claude gets the images as paths in the prompt: "What is this?" with /tmp/a.png becomes the
    // text, an empty line and "[Image: /tmp/a.png]", with one such line for each image.
    QStringList imageLines;
    for (const QString &path : std::as_const(imagePaths))
        imageLines << QStringLiteral("[Image: ") + path + QLatin1Char(']');
    const QString prompt = text + QStringLiteral("\n\n") + imageLines.join(QLatin1Char('\n'));

    // Begun as not interactive, because both branches below start a one-shot process; /cancel from
    // any chat therefore marks it.
    const std::shared_ptr<PromptRun> run = _beginRun(chatId, prompt, false);
    std::exception_ptr failure;
    try {
        _startTyping(run);
        co_await _showThinking(run);
        if (!self)
            co_return;
        // No label means that errors are not written to the log under the Claude tag; both limit
        // tests are on, and the exit is not logged.
        const ClaudeRunCallbacks callbacks =
            _oneShotCallbacks(run, ErrorHandling{std::nullopt, true, true}, true, false, std::nullopt);
        if (!_selectedSessions.contains(chatId)) {
            co_await _claude->execute(callbacks, projectPath, prompt, skipPermissions);
        } else {
            const QString sessionId = _selectedSessions.value(chatId);
            co_await _claude->executeWithSession(callbacks, projectPath, prompt, sessionId, skipPermissions);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the service there is nobody to report to, so the failure is dropped with the run.
    if (!self)
        co_return;
    co_await _finishRun(run, failure);
}

// Runs the prompt that _handleContextFull() has put aside, in a new session or in the chosen one,
// and remembers the choice for the chat.
QCoro::Task<> TelegramBotService::_handleSessionSelection(qint64 chatId, QString choice)
{
    // The held prompt is the only sign that a choice is due. A second press on the same keyboard
    // finds none and gets the notice.
    if (!_pendingMessages.contains(chatId)) {
        co_await _reply(chatId, noPendingNotice);
        co_return;
    }
    const bool fresh = choice == newSessionChoice;
    if (!fresh && !ClaudeSpawner::isValidSessionId(choice)) {
        // Button data come from outside; only a session file's name may reach
        // claude. The held prompt stays for a proper choice.
        _log(LogLevel::warn, QStringLiteral("Refused session choice: ") + choice);
        co_await _reply(chatId, _redact(QStringLiteral("Error: Invalid session ID: ") + choice));
        co_return;
    }
    // Taken out before the first wait, so that a quick second press cannot run the same prompt
    // again.
    const QString prompt = _pendingMessages.take(chatId);
    QPointer<TelegramBotService> self(this);

    _report(QStringLiteral("Session selected: ") + choice);
    // Starting fresh removes the stored choice, which sends the chat's later text messages back to
    // its interactive session.
    if (fresh) {
        _selectedSessions.remove(chatId);
        _report(QStringLiteral("Cleared session selection (starting fresh)"));
    } else {
        _selectedSessions.insert(chatId, choice);
        _report(QStringLiteral("Stored session selection: ") + choice);
    }

    const std::shared_ptr<PromptRun> run = _beginRun(chatId, prompt, false);
    std::exception_ptr failure;
    try {
        co_await _sender->sendChatAction(chatId, QStringLiteral("typing"));
        if (!self)
            co_return;
        _startTyping(run);
        co_await _showThinking(run);
        if (!self)
            co_return;
        // Both tests are off, and so is the one for output below: this run is the outcome of the
        // picker, and its errors are shown as they are.
        const ErrorHandling errors{fresh ? QStringLiteral("Error (new session): ") : QStringLiteral("Error (resume): "),
                                   false, false};
        if (fresh) {
            _report(QStringLiteral("Starting fresh session"));
            _logTagged(LogLevel::info, claudeTag, QStringLiteral("Starting fresh session"));
            const ClaudeRunCallbacks callbacks = _oneShotCallbacks(run, errors, false, true, std::nullopt);
            co_await _claude->executeNewSession(callbacks, projectPath, prompt, skipPermissions);
        } else {
            _report(QStringLiteral("Resuming session: ") + choice);
            _logTagged(LogLevel::info, claudeTag, QStringLiteral("Resuming session: ") + choice);
            const ClaudeRunCallbacks callbacks = _oneShotCallbacks(run, errors, false, true, choice);
            co_await _claude->executeWithSession(callbacks, projectPath, prompt, choice, skipPermissions);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    co_await _finishRun(run, failure);
}

// ---- classification, picker, silence

bool TelegramBotService::_isRateLimitError(const QString &text)
{
    // Two spellings, because the text may be prose or an error code: "Rate limit reached" and
    // "rate_limit_error" both match.
    return text.contains(QLatin1String("rate limit"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("rate_limit"), Qt::CaseInsensitive);
}

bool TelegramBotService::_isContextFullError(const QString &text)
{
    // Both "prompt too long" and "prompt is too long" are listed, since neither contains the
    // other.
    for (const QLatin1String marker : {QLatin1String("prompt too long"), QLatin1String("prompt is too long"),
                                       QLatin1String("context limit"), QLatin1String("context window")}) {
        if (text.contains(marker, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Offers the newest way out first, a fresh session, and then up to four existing ones. The run
// ends here; _handleSessionSelection() continues with the held prompt when a button is pressed.
QCoro::Task<> TelegramBotService::_handleContextFull(qint64 chatId, QString prompt)
{
    QPointer<TelegramBotService> self(this);
    _report(QStringLiteral("Context full, showing session picker"));
    // Stored before the sessions are listed, so the prompt is kept even if the listing fails.
    // There is one held prompt per chat: a later one replaces it.
    _pendingMessages.insert(chatId, prompt);

    const QList<ClaudeSessionInfo> sessions = co_await _claude->listSessions(projectPath);
    if (!self)
        co_return;
    _report(QStringLiteral("Found ") + QString::number(sessions.size()) + QStringLiteral(" sessions"));

    QStringList lines{QStringLiteral("⚠️ Context is full. Choose a session:\n"),
                      QStringLiteral("🆕 Start Fresh - Begin new conversation")};
    TgInlineKeyboard keyboard{{TgInlineButton{QStringLiteral("🆕 Start Fresh"), QStringLiteral("session:new")}}};
    // These two code points turn the digit before them into a keycap emoji. That works for a
    // single digit, which the limit of four entries guarantees.
    const QString keycap = QStringLiteral("\uFE0F\u20E3");
    const qsizetype shown = std::min<qsizetype>(sessions.size(), 4);
    for (qsizetype i = 0; i < shown; ++i) {
        const ClaudeSessionInfo &session = sessions.at(i);
        const QString n = QString::number(i + 1);
        // Rounds to the nearest KB with halves going up: 1536 bytes are 1.5 + 0.5 and show as 2,
        // while 500 bytes show as 0.
        const QString size = QString::number(static_cast<qint64>(std::floor(session.sizeBytes / 1024.0 + 0.5)));
        const QString age = _formatAge(session.modified);
        QString preview = _truncate(session.firstPrompt, 50);
        // Keeps the preview on its one line of the list; one character replaces another, so the
        // shortened length does not change.
        preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines << QStringLiteral("\n") + n + keycap + QLatin1Char(' ') + age + QStringLiteral(" • ") + size
                     + QStringLiteral("KB\n└ \"") + preview + QLatin1Char('"');
        // The part after the prefix is the session id that _handleSessionSelection() tests before
        // it reaches claude.
        keyboard.append({TgInlineButton{n + keycap + QStringLiteral(" Resume (") + age + QLatin1Char(')'),
                                        QStringLiteral("session:") + session.id}});
    }

    TgSendOptions options;
    options.inlineKeyboard = keyboard;
    co_await _deliver(chatId, lines.join(QLatin1Char('\n')), options);
}

// A run without output may have written a plan file instead of answering, so the plan folder is
// looked at before the user is told that nothing came.
QCoro::Task<> TelegramBotService::_handleNoOutput(qint64 chatId)
{
    QPointer<TelegramBotService> self(this);
    const std::optional<QString> plan = co_await _checkForNewPlan();
    if (!self)
        co_return;
    if (!plan)
        co_await _deliver(chatId, noOutputNotice);
    else
        co_await _sendResponse(chatId, planHeader + *plan);
}

// Returns the text of the newest recent plan file. A missing folder, no match, an empty file and a
// read error all come back as no plan, so the caller has one case to handle.
QCoro::Task<std::optional<QString>> TelegramBotService::_checkForNewPlan()
{
    try {
        const QDir plans(QDir(ClaudeSpawner::_homeDir()).filePath(QStringLiteral(".claude/plans")));
        if (!plans.exists())
            co_return std::nullopt;

        // Read once, so that the files are all measured against the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        const qint64 maxAgeSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                         _environment.timings.planMaxAge)
                                         .count();
        std::optional<QFileInfo> newest;
        const QFileInfoList entries =
            plans.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // Links are passed over, so that a link in the folder does not bring a file from
            // elsewhere into the chat. The ending is compared with its case: "PLAN.MD" does not
            // count.
            if (entry.isSymLink() || !entry.isFile() || !entry.filePath().endsWith(QLatin1String(".md")))
                continue;
            const QDateTime modified = entry.lastModified();
            // With a limit of 300 seconds, a file changed 300 seconds ago still counts and one
            // changed 301 seconds ago does not. A time in the future gives a negative age and
            // counts as recent.
            if (modified.secsTo(now) > maxAgeSeconds)
                continue;
            // The comparison is strict and the entries come sorted by name, so of two files with
            // the same time the first by name wins.
            if (!newest || modified > newest->lastModified())
                newest = entry;
        }
        if (!newest)
            co_return std::nullopt;

        QFile file(newest->filePath());
        // The exception goes no further than the catch below, which turns it into a debug line.
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(("cannot read " + newest->fileName() + ": " + file.errorString()).toStdString());
        const QString text = QString::fromUtf8(file.readAll());
        if (text.isEmpty())
            co_return std::nullopt;
        _report(QStringLiteral("Detected plan file: ") + newest->fileName());
        _logTagged(LogLevel::info, claudeTag, QStringLiteral("Plan detected: ") + newest->fileName());
        co_return text;
    } catch (const std::exception &e) {
        _logTagged(LogLevel::debug, claudeTag, QStringLiteral("Plan check error: ") + errorText(e));
    }
    co_return std::nullopt;
}

QCoro::Task<> TelegramBotService::_logClaudeResult(std::optional<int> exitCode, QString prompt,
                                                   std::optional<QString> sessionId)
{
    const QString quoted = QStringLiteral("Prompt: \"") + _truncate(prompt, 100) + QLatin1Char('"');
    LogService &log = LogService::instance();
    // An optional without a value is not equal to 0, so a process that ended without an exit code
    // falls through to the second branch.
    if (exitCode == 0) {
        co_await log.info(claudeTag, QStringLiteral("Completed successfully (exit 0)"));
        co_await log.info(claudeTag, _redact(quoted));
        co_await log.debug(claudeTag, QStringLiteral("Output preview: no output"));
    } else if (!exitCode) {
        co_await log.warn(claudeTag, QStringLiteral("Process terminated (exit null)"));
        co_await log.warn(claudeTag, _redact(quoted));
    } else {
        co_await log.error(claudeTag, QStringLiteral("Failed with exit code ") + QString::number(*exitCode));
        co_await log.error(claudeTag, _redact(quoted));
    }
    if (sessionId)
        co_await log.debug(claudeTag, _redact(QStringLiteral("Session: ") + *sessionId));
}
