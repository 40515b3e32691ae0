#include "telegram/TelegramBotService.h"

#include "claude/ClaudeSpawner.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <stdexcept>

namespace {

const QString logTag = QStringLiteral("Bot");

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

TelegramBotService::TelegramBotService(QList<qint64> allowedUserIds, QString botToken,
                                       std::function<void(const QString &)> onLog, std::function<void()> onStatusChanged,
                                       QString projectPath, bool skipPermissions, BotEnvironment environment,
                                       QObject *parent)
    : QObject(parent), botToken(std::move(botToken)), allowedUserIds(std::move(allowedUserIds)),
      projectPath(std::move(projectPath)), skipPermissions(skipPermissions), onLog(std::move(onLog)),
      onStatusChanged(std::move(onStatusChanged)), _claude(new ClaudeSpawner(this)),
      _lastTempCleanup(QDateTime::currentDateTime()), _mediaFolder(this->projectPath),
      _tempImageDir(_mediaFolder.path()), _environment(std::move(environment))
{
    ChatSender::Limits limits;
    limits.clientWait = _environment.timings.clientWaitLimit;
    limits.answerRetry = _environment.timings.answerRetryLimit;
    limits.initialBackoff = _environment.telegramOptions.initialBackoff;
    limits.maxBackoff = _environment.telegramOptions.maxBackoff;
    _sender = new ChatSender(limits, this);
    if (const std::optional<QString> problem = _mediaFolder.prepare())
        _log(LogLevel::warn, problem.value());
}

TelegramBotService::~TelegramBotService() = default;

// ---- small helpers

void TelegramBotService::_report(const QString &text) const
{
    if (onLog)
        onLog(_redact(text));
}

void TelegramBotService::_log(LogLevel level, const QString &message) const
{
    logDetached(level, logTag, _redact(message));
}

void TelegramBotService::_logException(const QString &error, const QString &where) const
{
    // C++ exceptions carry no stack trace; the place that caught it stands in.
    [](QString error, QString where) -> QCoro::Task<> {
        try {
            co_await LogService::instance().exception(std::move(error), std::move(where));
        } catch (const std::exception &) {
        }
    }(_redact(error), where);
}

QString TelegramBotService::_redact(const QString &text) const
{
    return TelegramClient::redactToken(text, botToken);
}

void TelegramBotService::_detach(QCoro::Task<> task, QString what) const
{
    [](QCoro::Task<> task, QString what, QString token) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            logDetached(LogLevel::error, logTag,
                        what + QStringLiteral(" failed: ") + TelegramClient::redactToken(errorText(e), token));
        }
    }(std::move(task), std::move(what), botToken);
}

QCoro::Task<> TelegramBotService::_reply(qint64 chatId, QString text)
{
    co_await _sender->sendMessage(chatId, std::move(text));
}

QCoro::Task<> TelegramBotService::_deliver(qint64 chatId, QString text, TgSendOptions options)
{
    co_await _sender->deliver(chatId, std::move(text), std::move(options));
}

void TelegramBotService::_setClient(TelegramClient *client, bool restarting)
{
    _bot = client;
    _sender->setClient(client, restarting);
}

bool TelegramBotService::_isUserAllowed(std::optional<qint64> userId) const
{
    if (!userId || allowedUserIds.isEmpty())
        return false;
    return allowedUserIds.contains(*userId);
}

TelegramClient *TelegramBotService::_createClient()
{
    return new TelegramClient(botToken, _environment.telegramApiServer, _environment.telegramOptions, this);
}

// ---- start and stop

QCoro::Task<bool> TelegramBotService::start()
{
    if (_isRunning || _isStarting) {
        _report(QStringLiteral("Bot is already running"));
        co_return false;
    }
    if (botToken.isEmpty()) {
        _report(QStringLiteral("Error: Bot token is empty"));
        _log(LogLevel::error, QStringLiteral("Start failed: Bot token is empty"));
        co_return false;
    }

    QPointer<TelegramBotService> self(this);
    _isStarting = true;
    QString failure;
    try {
        _report(QStringLiteral("Starting Telegram bot..."));
        _log(LogLevel::info, QStringLiteral("Starting Telegram bot..."));
        _log(LogLevel::info, QStringLiteral("Project: ") + projectPath);

        _setClient(_createClient());
        _setupHandlers();
        // A rejected token fails the start here instead of surfacing later as
        // a restart. An unreachable server does not: polling keeps trying, so
        // a bot started while offline comes up with the network.
        QPointer<TelegramClient> client = _bot;
        try {
            co_await client->getMe(_environment.timings.healthCheckTimeout);
        } catch (const TelegramError &e) {
            if (e.isFatal())
                throw;
            if (self)
                _log(LogLevel::warn, QStringLiteral("Telegram not reachable yet, polling will retry: ") + e.text());
        }
        if (!self)
            co_return false;
        if (!_isStarting || _bot != client)
            co_return false; // stopped while the token was being checked

        _isStarting = false;
        _isRunning = true;
        if (onStatusChanged)
            onStatusChanged();
        _report(QStringLiteral("Telegram bot started"));
        _log(LogLevel::info, QStringLiteral("Telegram bot started successfully"));

        _startPolling(false);
        _startHealthCheck();
        _detach(_cleanupOldTempFiles(), QStringLiteral("Temp cleanup"));
        co_return true;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self)
        co_return false;
    _isStarting = false;
    _report(QStringLiteral("Failed to start bot: ") + failure);
    _logException(failure, QStringLiteral("TelegramBotService::start"));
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
        QString error;
        try {
            co_await std::move(polling);
            co_return; // stopped
        } catch (const std::exception &e) {
            error = errorText(e);
        }
        // Only the failure of the client in use matters; one that was replaced
        // or dropped meanwhile has nothing left to restart.
        if (!self || !client || self->_bot != client)
            co_return;
        if (afterRestart) {
            self->_onRestartPollingFailed(error);
            co_return;
        }
        try {
            co_await self->_onPollingFailed(error);
        } catch (const std::exception &e) {
            logDetached(LogLevel::error, logTag, QStringLiteral("Polling failure handling failed: ") + errorText(e));
        }
    }(QPointer<TelegramBotService>(this), client, afterRestart, client->startPolling());
}

QCoro::Task<> TelegramBotService::_onPollingFailed(QString error)
{
    _log(LogLevel::error, QStringLiteral("Telegram polling error: ") + error);
    _log(LogLevel::error, QStringLiteral("Stack: TelegramClient::startPolling"));
    _report(QStringLiteral("Telegram error: ") + error);
    co_await _attemptRestart();
}

void TelegramBotService::_onRestartPollingFailed(const QString &error)
{
    _log(LogLevel::error, QStringLiteral("Restart polling error: ") + error);
    _isRunning = false;
    _isRestarting = false;
    if (onStatusChanged)
        onStatusChanged();
}

QCoro::Task<> TelegramBotService::stop()
{
    // During the pause of a restart there is no client, yet the bot runs.
    if (!_isRunning || (!_bot && !_isRestarting)) {
        _report(QStringLiteral("Bot is not running"));
        co_return;
    }
    _report(QStringLiteral("Stopping Telegram bot..."));
    _log(LogLevel::info, QStringLiteral("Stopping Telegram bot..."));
    if (_healthCheckTimer) {
        _healthCheckTimer->stop();
        _healthCheckTimer->deleteLater();
        _healthCheckTimer = nullptr;
    }

    QPointer<TelegramBotService> self(this);
    QString failure;
    bool failed = false;
    try {
        QPointer<TelegramClient> client = _bot;
        if (client)
            co_await client->stop();
        if (!self)
            co_return;
        if (client)
            client->deleteLater();
        _setClient(nullptr);
        _isRunning = false;
        if (onStatusChanged)
            onStatusChanged();
        _report(QStringLiteral("Telegram bot stopped"));
        _log(LogLevel::info, QStringLiteral("Telegram bot stopped"));
    } catch (const std::exception &e) {
        failed = true;
        failure = errorText(e);
    }
    if (failed && self) {
        _report(QStringLiteral("Error stopping bot: ") + failure);
        _logException(failure, QStringLiteral("TelegramBotService::stop"));
    }
}

void TelegramBotService::dispose()
{
    if (_healthCheckTimer) {
        _healthCheckTimer->stop();
        _healthCheckTimer->deleteLater();
        _healthCheckTimer = nullptr;
    }
    // Lives on until its stop has finished, even when its owner goes first.
    setParent(nullptr);
    [](QPointer<TelegramBotService> self) -> QCoro::Task<> {
        try {
            co_await self->stop();
        } catch (const std::exception &e) {
            logDetached(LogLevel::error, logTag, QStringLiteral("Dispose failed: ") + errorText(e));
        }
        if (self)
            self->deleteLater();
    }(QPointer<TelegramBotService>(this));
}

// ---- handlers

void TelegramBotService::_setupHandlers()
{
    if (!_bot)
        return;
    QPointer<TelegramBotService> self(this);
    using CommandHandler = QCoro::Task<> (TelegramBotService::*)(TgMessage);
    const auto command = [this, self](const QString &name, CommandHandler handler) {
        _bot->onCommand(name, [self, name, handler](const TgMessage &message) {
            if (self)
                self->_detach((self->*handler)(message), QStringLiteral("Command /") + name);
        });
    };
    command(QStringLiteral("start"), &TelegramBotService::_handleStartCommand);
    command(QStringLiteral("status"), &TelegramBotService::_handleStatusCommand);
    command(QStringLiteral("cancel"), &TelegramBotService::_handleCancelCommand);
    command(QStringLiteral("context"), &TelegramBotService::_handleContextCommand);
    command(QStringLiteral("session"), &TelegramBotService::_handleSessionCommand);
    command(QStringLiteral("stub"), &TelegramBotService::_handleStubCommand);
    command(QStringLiteral("prune"), &TelegramBotService::_handlePruneCommand);
    command(QStringLiteral("help"), &TelegramBotService::_handleHelpCommand);
    _bot->onMessage([self](const TgMessage &message) {
        if (self)
            self->_detach(self->_handleMessage(message), QStringLiteral("Message handler"));
    });
    _bot->onCallbackQuery([self](const TgCallbackQuery &query) {
        if (self)
            self->_detach(self->_handleCallbackQuery(query), QStringLiteral("Button handler"));
    });
}

// ---- health check and restart

void TelegramBotService::_startHealthCheck()
{
    if (_healthCheckTimer) {
        _healthCheckTimer->stop();
        _healthCheckTimer->deleteLater();
    }
    _healthCheckTimer = new QTimer(this);
    _healthCheckTimer->setInterval(_environment.timings.healthCheckInterval);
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

    QString failure;
    bool failed = false;
    try {
        co_await client->getMe(_environment.timings.healthCheckTimeout);
    } catch (const std::exception &e) {
        failed = true;
        failure = errorText(e);
    }
    if (!self)
        co_return;
    // A bot stopped or restarted meanwhile is not this check's business.
    if (failed && _isRunning && _bot == client) {
        _log(LogLevel::warn, QStringLiteral("Health check failed: ") + failure);
        _report(QStringLiteral("Connection lost, reconnecting..."));
        co_await _attemptRestart();
        if (!self)
            co_return;
    }
    if (_lastTempCleanup.msecsTo(QDateTime::currentDateTime()) >= _environment.timings.tempCleanupInterval.count()) {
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

    QString failure;
    bool failed = false;
    try {
        _log(LogLevel::warn, QStringLiteral("Attempting auto-restart..."));
        _report(QStringLiteral("Reconnecting..."));
        qint64 offset = 0;
        if (QPointer<TelegramClient> old = _bot) {
            // Replies wait for the new client meanwhile.
            _setClient(nullptr, true);
            try {
                co_await old->stop();
            } catch (const std::exception &) {
            }
            if (old) {
                offset = old->nextOffset();
                old->deleteLater();
            }
            if (!self)
                co_return;
        }
        co_await QCoro::sleepFor(_environment.timings.restartPause);
        if (!self)
            co_return;
        if (!_isRunning) {
            // Stopped during the pause: stay stopped.
            _isRestarting = false;
            _setClient(nullptr);
            co_return;
        }
        _setClient(_createClient());
        // Updates the old client handled are not handled again, even when it
        // could not tell the server so before it went.
        _bot->setNextOffset(offset);
        _setupHandlers();
        _startPolling(true);
        _log(LogLevel::info, QStringLiteral("Auto-restart successful"));
        _report(QStringLiteral("Reconnected"));
    } catch (const std::exception &e) {
        failed = true;
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (failed) {
        if (!_bot)
            _setClient(nullptr);
        _log(LogLevel::error, QStringLiteral("Auto-restart failed: ") + failure);
        _report(QStringLiteral("Reconnect failed: ") + failure);
        _isRunning = false;
        if (onStatusChanged)
            onStatusChanged();
    }
    _isRestarting = false;
}

// ---- media folder

QCoro::Task<> TelegramBotService::_cleanupOldTempFiles()
{
    const QDateTime cutoff = QDateTime::currentDateTime().addMSecs(-_environment.timings.tempFileMaxAge.count());
    try {
        _mediaFolder.removeDownloadsOlderThan(cutoff);
    } catch (const std::exception &e) {
        _log(LogLevel::debug, QStringLiteral("Temp cleanup error: ") + errorText(e));
    }
    co_return;
}

// ---- update gate

void TelegramBotService::setUpdateRequired()
{
    _updateRequired = true;
    _report(QStringLiteral("Update required - blocking all messages"));
}

QString TelegramBotService::_updateRequiredText() const
{
    QString text = QStringLiteral("🔄 *Update Required*\n\nA new version of Pendrel Vost is required to continue.\n\n"
                                  "Please update the desktop app to continue using the bot.\n\n👉 ");
    if (_environment.downloadPageUrl.isEmpty())
        text += QStringLiteral("Get it from the Pendrel Vost download page (its address is not configured in this build).");
    else
        text += _environment.downloadPageUrl;
    return text;
}

QCoro::Task<> TelegramBotService::_sendUpdateRequiredMessage(qint64 chatId)
{
    TgSendOptions options;
    options.parseMode = QStringLiteral("Markdown");
    co_await _sender->sendMessage(chatId, _updateRequiredText(), options);
}
