#include "telegram/TelegramBotService.h"

#include "async/Async.h"
#include "claude/ClaudeSpawner.h"
#include "network/WakeWatch.h"
#include "telegram/AnswerOutbox.h"
#include "telegram/ApprovalRequests.h"
#include "telegram/BotCommands.h"
#include "telegram/ChatSender.h"
#include "telegram/ChatStates.h"
#include "telegram/MediaIntake.h"
#include "telegram/MessagePipeline.h"
#include "telegram/ResponseSender.h"
#include "telegram/UpdateRouter.h"
#include "telegram/UsageLimitHolds.h"

#include <QCoroTimer>
#include <QTimer>

namespace {

ChatSender::Limits senderLimits(const BotEnvironment &environment)
{
    ChatSender::Limits limits;
    limits.clientWait = environment.timings.clientWaitLimit;
    limits.answerRetry = environment.timings.answerRetryLimit;
    limits.initialBackoff = environment.telegramOptions.initialBackoff;
    limits.maxBackoff = environment.telegramOptions.maxBackoff;
    return limits;
}

} // namespace

TelegramBotService::TelegramBotService(QList<qint64> allowedUserIds, QString botToken,
                                       std::function<void(const QString &)> onLog, std::function<void()> onStatusChanged,
                                       QString projectPath, bool skipPermissions, BotEnvironment environment,
                                       QObject *parent)
    : QObject(parent), botToken(std::move(botToken)), allowedUserIds(std::move(allowedUserIds)),
      projectPath(std::move(projectPath)), skipPermissions(skipPermissions), onLog(std::move(onLog)),
      onStatusChanged(std::move(onStatusChanged)), _reporter(this->botToken, this->onLog),
      _mediaFolder(this->projectPath), _lastTempCleanup(QDateTime::currentDateTime())
{
    _sender = new ChatSender(senderLimits(environment), this);
    _claude = new ClaudeSpawner(environment.claude, environment.claudeRunOptions(), this);
    _outbox = std::make_unique<AnswerOutbox>(environment.projectDataFolder,
                                             [this](const QString &line) { _reporter.log(LogLevel::warn, line); });
    // A send that failed makes what waits in the outbox survive a reboot too.
    connect(_sender, &ChatSender::answerHeldBack, this, [this] { _outbox->sync(); });
    if (environment.wake)
        connect(environment.wake.get(), &WakeWatch::woke, this, &TelegramBotService::wake);
    _context = BotContext{this->projectPath, skipPermissions, std::move(environment), _sender, &_reporter,
                          _outbox.get()};
    _chats = new ChatStates(this->projectPath, skipPermissions, _context.environment.claude,
                            _context.environment.claudeRunOptions(), _claude, this);
    _holds = new UsageLimitHolds(_context, _holdsFilePath(), this);
    _pipeline = new MessagePipeline(_context, *_chats, *_claude, *_holds, this);
    _holds->onDue = [this](const LimitHold &hold) { return _pipeline->resumeHeld(hold); };
    _approvals = new ApprovalRequests(_context, this);
    _chats->onSessionCreated = [this](qint64 chatId, InteractiveClaudeSession *session) {
        _approvals->watch(chatId, session);
    };
    _media = new MediaIntake(_context, *_chats, *_pipeline, _mediaFolder, this);
    _commands = new BotCommands(_context, *_chats, *_pipeline, *_approvals, *_claude, this);
    _router = new UpdateRouter(_context, this->allowedUserIds, *_commands, *_media, *_approvals, *_pipeline, this);
    _leftOver = new ResponseSender(_context, this);
    if (const std::optional<QString> problem = _mediaFolder.prepare())
        _reporter.log(LogLevel::warn, *problem);
}

TelegramBotService::~TelegramBotService() = default;

// ---- small helpers

void TelegramBotService::_detach(QCoro::Task<> task, const QString &what) const
{
    Async::startDetached(std::move(task), _reporter.failureLogger(what));
}

QString TelegramBotService::_holdsFilePath() const
{
    // Beside the outbox, in the project's own folder; none: held in memory only.
    const QString folder = _context.environment.projectDataFolder;
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/held-prompts.json");
}

TelegramClient *TelegramBotService::_createClient()
{
    const BotEnvironment &environment = _context.environment;
    return new TelegramClient(botToken, environment.telegramApiServer, environment.telegramOptions, this);
}

void TelegramBotService::_setClient(TelegramClient *client, bool restarting)
{
    _bot = client;
    _sender->setClient(client, restarting);
}

// ---- start and stop

QCoro::Task<bool> TelegramBotService::start()
{
    if (_isRunning || _isStarting) {
        _reporter.report(QStringLiteral("Bot is already running"));
        co_return false;
    }
    if (botToken.isEmpty()) {
        _reporter.report(QStringLiteral("Error: Bot token is empty"));
        _reporter.log(LogLevel::error, QStringLiteral("Start failed: Bot token is empty"));
        co_return false;
    }

    QPointer<TelegramBotService> self(this);
    _isStarting = true;
    _startFailure.clear();
    _tokenRefused = false;
    std::optional<QString> failure;
    bool refused = false;
    try {
        _reporter.report(QStringLiteral("Starting Telegram bot..."));
        _reporter.log(LogLevel::info, QStringLiteral("Starting Telegram bot..."));
        _reporter.log(LogLevel::info, QStringLiteral("Project: ") + projectPath);

        _setClient(_createClient());
        _router->_setupHandlers(_bot);
        // A rejected token fails the start here instead of surfacing later as
        // a restart. An unreachable server does not: polling keeps trying, so
        // a bot started while offline comes up with the network.
        QPointer<TelegramClient> client = _bot;
        try {
            co_await client->getMe(_context.environment.timings.healthCheckTimeout);
        } catch (const TelegramError &e) {
            if (e.isFatal())
                throw;
            if (self)
                _reporter.log(LogLevel::warn, QStringLiteral("Telegram not reachable yet, polling will retry: ") + e.text());
        }
        if (!self)
            co_return false;
        if (!_isStarting || _bot != client)
            co_return false; // stopped while the token was being checked

        _isStarting = false;
        _isRunning = true;
        if (onStatusChanged)
            onStatusChanged();
        _reporter.report(QStringLiteral("Telegram bot started"));
        _reporter.log(LogLevel::info, QStringLiteral("Telegram bot started successfully"));

        // What an earlier run could not deliver goes out before anything new.
        const QList<AnswerOutbox::Piece> leftOver = _outbox->takeLeftOver();
        if (!leftOver.isEmpty()) {
            _reporter.log(LogLevel::info, QStringLiteral("Delivering %1 answer piece(s) left in the outbox").arg(leftOver.size()));
            _detach(_leftOver->deliverLeftOver(leftOver), QStringLiteral("Outbox delivery"));
        }
        _startPolling(false);
        _startHealthCheck();
        _holds->start();
        _detach(_cleanupOldTempFiles(), QStringLiteral("Temp cleanup"));
        co_return true;
    } catch (const TelegramError &e) {
        failure = e.text();
        refused = e.isFatal() && (e.errorCode() == 401 || e.errorCode() == 404);
    } catch (...) {
        failure = Async::currentErrorText();
    }
    if (!self)
        co_return false;
    _startFailure = *failure;
    _tokenRefused = refused;
    _isStarting = false;
    _reporter.report(QStringLiteral("Failed to start bot: ") + *failure);
    _reporter.exception(*failure, QStringLiteral("TelegramBotService::start"));
    _isRunning = false;
    if (_bot) {
        _bot->deleteLater();
        _setClient(nullptr);
    }
    co_return false;
}

void TelegramBotService::_startPolling(bool afterRestart)
{
    QPointer<TelegramClient> client = _bot;
    if (!client)
        return;
    [](QPointer<TelegramBotService> self, QPointer<TelegramClient> client, bool afterRestart,
       QCoro::Task<> polling) -> QCoro::Task<> {
        const std::optional<QString> error = co_await Async::failureOf(std::move(polling));
        // Stopped; or the failure of a client that was replaced or dropped
        // meanwhile, which has nothing left to restart.
        if (!error || !self || !client || self->_bot != client)
            co_return;
        if (afterRestart) {
            self->_onRestartPollingFailed(*error);
            co_return;
        }
        const std::optional<QString> failure = co_await Async::failureOf(self->_onPollingFailed(*error));
        if (failure)
            logDetached(LogLevel::error, QStringLiteral("Bot"), QStringLiteral("Polling failure handling failed: ") + *failure);
    }(QPointer<TelegramBotService>(this), client, afterRestart, client->startPolling());
}

QCoro::Task<> TelegramBotService::_onPollingFailed(QString error)
{
    _reporter.log(LogLevel::error, QStringLiteral("Telegram polling error: ") + error);
    _reporter.log(LogLevel::error, QStringLiteral("Stack: TelegramClient::startPolling"));
    _reporter.report(QStringLiteral("Telegram error: ") + error);
    co_await _attemptRestart();
}

void TelegramBotService::_onRestartPollingFailed(const QString &error)
{
    _reporter.log(LogLevel::error, QStringLiteral("Restart polling error: ") + error);
    _isRunning = false;
    _isRestarting = false;
    if (onStatusChanged)
        onStatusChanged();
}

void TelegramBotService::_stopHealthCheck()
{
    if (_healthCheckTimer) {
        _healthCheckTimer->stop();
        _healthCheckTimer->deleteLater();
        _healthCheckTimer = nullptr;
    }
}

QCoro::Task<> TelegramBotService::stop()
{
    QPointer<TelegramBotService> self(this);
    if (_isStarting) {
        // Stopped while the token is being checked: the start gives up when
        // the check ends (its client is gone), and nothing polls.
        _isStarting = false;
        QPointer<TelegramClient> client = _bot;
        _setClient(nullptr);
        if (client)
            co_await client->stop();
        if (client)
            client->deleteLater();
        if (!self)
            co_return;
    }
    // During the pause of a restart there is no client, yet the bot runs.
    if (!_isRunning || (!_bot && !_isRestarting)) {
        _reporter.report(QStringLiteral("Bot is not running"));
        // A bot that stopped by itself may still have claude children.
        co_await _pipeline->stopRuns();
        co_return;
    }
    _reporter.report(QStringLiteral("Stopping Telegram bot..."));
    _reporter.log(LogLevel::info, QStringLiteral("Stopping Telegram bot..."));
    _stopHealthCheck();
    // Answers that wait for the next start must outlast a reboot meanwhile.
    _outbox->sync();
    // What is held stays in its file for the next start.
    _holds->stop();

    const std::optional<QString> failure = co_await Async::failureOf([](QPointer<TelegramBotService> self) -> QCoro::Task<> {
        // Told while the chats can still be reached; their processes end below.
        self->_approvals->dropAll();
        // Polling ends first; the client stays for the chats meanwhile.
        QPointer<TelegramClient> client = self->_bot;
        if (client)
            co_await client->stop();
        if (!self)
            co_return;
        // No claude child outlives its bot: a turn in progress ends here, and
        // its status message says so while the chat can still be reached.
        co_await self->_pipeline->stopRuns();
        if (!self)
            co_return;
        if (client)
            client->deleteLater();
        self->_setClient(nullptr);
        self->_isRunning = false;
        if (self->onStatusChanged)
            self->onStatusChanged();
        self->_reporter.report(QStringLiteral("Telegram bot stopped"));
        self->_reporter.log(LogLevel::info, QStringLiteral("Telegram bot stopped"));
    }(self));
    if (failure && self) {
        _reporter.report(QStringLiteral("Error stopping bot: ") + *failure);
        _reporter.exception(*failure, QStringLiteral("TelegramBotService::stop"));
    }
}

void TelegramBotService::dispose()
{
    _stopHealthCheck();
    // Lives on until its stop has finished, even when its owner goes first.
    setParent(nullptr);
    [](QPointer<TelegramBotService> self) -> QCoro::Task<> {
        const std::optional<QString> failure = co_await Async::failureOf(self->stop());
        if (failure)
            logDetached(LogLevel::error, QStringLiteral("Bot"), QStringLiteral("Dispose failed: ") + *failure);
        if (self)
            self->deleteLater();
    }(QPointer<TelegramBotService>(this));
}

// ---- waking up

void TelegramBotService::wake()
{
    if (!_isRunning)
        return;
    _reporter.log(LogLevel::info, QStringLiteral("Woke up or the network came back: polling again"));
    if (_bot)
        _bot->pollAgain();
    _sender->retryNow();
    _deliverStranded();
    _detach(_healthCheckTick(), QStringLiteral("Health check"));
}

void TelegramBotService::_deliverStranded()
{
    const QList<AnswerOutbox::Piece> stranded = _outbox->takeStranded();
    if (!stranded.isEmpty())
        _detach(_leftOver->deliverLeftOver(stranded), QStringLiteral("Outbox delivery"));
}

// ---- health check and restart

void TelegramBotService::_startHealthCheck()
{
    _stopHealthCheck();
    _healthCheckTimer = new QTimer(this);
    _healthCheckTimer->setInterval(_context.environment.timings.healthCheckInterval);
    connect(_healthCheckTimer, &QTimer::timeout, this,
            [this] { _detach(_healthCheckTick(), QStringLiteral("Health check")); });
    _healthCheckTimer->start();
}

QCoro::Task<> TelegramBotService::_healthCheckTick()
{
    if (!_isRunning || !_bot || _isRestarting || _healthCheckInFlight)
        co_return;
    _healthCheckInFlight = true;
    QPointer<TelegramBotService> self(this);
    QPointer<TelegramClient> client = _bot;
    const BotTimings &timings = _context.environment.timings;

    const std::optional<QString> failure = co_await Async::failureOf(client->getMe(timings.healthCheckTimeout));
    if (!self)
        co_return;
    // A bot stopped or restarted meanwhile is not this check's business.
    // Reachable again: answers an outage held past their limit go out now.
    if (!failure && _isRunning)
        _deliverStranded();
    if (failure && _isRunning && _bot == client) {
        _reporter.log(LogLevel::warn, QStringLiteral("Health check failed: ") + *failure);
        _reporter.report(QStringLiteral("Connection lost, reconnecting..."));
        co_await _attemptRestart();
        if (!self)
            co_return;
    }
    if (_lastTempCleanup.msecsTo(QDateTime::currentDateTime()) >= timings.tempCleanupInterval.count()) {
        _lastTempCleanup = QDateTime::currentDateTime();
        co_await _cleanupOldTempFiles();
        if (!self)
            co_return;
    }
    _healthCheckInFlight = false;
}

QCoro::Task<> TelegramBotService::_attemptRestart()
{
    if (_isRestarting)
        co_return;
    _isRestarting = true;
    QPointer<TelegramBotService> self(this);

    const std::optional<QString> failure = co_await Async::failureOf([](QPointer<TelegramBotService> self) -> QCoro::Task<> {
        self->_reporter.log(LogLevel::warn, QStringLiteral("Attempting auto-restart..."));
        self->_reporter.report(QStringLiteral("Reconnecting..."));
        qint64 offset = 0;
        if (QPointer<TelegramClient> old = self->_bot) {
            // Replies wait for the new client meanwhile.
            self->_setClient(nullptr, true);
            co_await Async::failureOf(old->stop());
            if (old) {
                offset = old->nextOffset();
                old->deleteLater();
            }
            if (!self)
                co_return;
        }
        co_await QCoro::sleepFor(self->_context.environment.timings.restartPause);
        if (!self)
            co_return;
        if (!self->_isRunning) {
            // Stopped during the pause: stay stopped.
            self->_setClient(nullptr);
            co_return;
        }
        self->_setClient(self->_createClient());
        // Updates the old client handled are not handled again, even when it
        // could not tell the server so before it went.
        self->_bot->setNextOffset(offset);
        self->_router->_setupHandlers(self->_bot);
        self->_startPolling(true);
        self->_reporter.log(LogLevel::info, QStringLiteral("Auto-restart successful"));
        self->_reporter.report(QStringLiteral("Reconnected"));
    }(self));
    if (!self)
        co_return;
    if (failure) {
        if (!_bot)
            _setClient(nullptr);
        _reporter.log(LogLevel::error, QStringLiteral("Auto-restart failed: ") + *failure);
        _reporter.report(QStringLiteral("Reconnect failed: ") + *failure);
        _isRunning = false;
        if (onStatusChanged)
            onStatusChanged();
    }
    _isRestarting = false;
}

// ---- media folder

QCoro::Task<> TelegramBotService::_cleanupOldTempFiles()
{
    const QDateTime cutoff = QDateTime::currentDateTime().addMSecs(-_context.environment.timings.tempFileMaxAge.count());
    try {
        _mediaFolder.removeDownloadsOlderThan(cutoff);
    } catch (const std::exception &e) {
        _reporter.log(LogLevel::debug, QStringLiteral("Temp cleanup error: ") + QString::fromUtf8(e.what()));
    }
    co_return;
}

// ---- update gate

bool TelegramBotService::isUpdateRequired() const
{
    return _router->isUpdateRequired();
}

void TelegramBotService::setUpdateRequired()
{
    _router->setUpdateRequired();
    _reporter.report(QStringLiteral("Update required - blocking all messages"));
}

