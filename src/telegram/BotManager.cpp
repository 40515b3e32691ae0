#include "telegram/BotManager.h"

#include "claude/ClaudeLocator.h"
#include "telegram/TelegramBotService.h"

BotManager::BotManager(std::function<void(const QString &)> onLog, std::function<void()> onStatusChanged,
                       QString projectPath, QString botToken, QString userIdText, bool skipPermissions,
                       BotEnvironment environment, QObject *parent)
    : QObject(parent), onLog(std::move(onLog)), onStatusChanged(std::move(onStatusChanged)),
      projectPath(std::move(projectPath)), botToken(std::move(botToken)), userIdText(std::move(userIdText)),
      skipPermissions(skipPermissions), _environment(std::move(environment))
{
    requiredLocator(_environment.claude);
}

BotManager::~BotManager() = default;

void BotManager::_report(const QString &text) const
{
    if (onLog)
        onLog(text);
}

bool BotManager::isRunning() const
{
    return _service && _service->isRunning();
}

QCoro::Task<bool> BotManager::start()
{
    // A start still checking claude or the token counts as running: a second
    // one would build a second service polling the same bot.
    if (isRunning() || _starting) {
        _report(QStringLiteral("Bot is already running"));
        co_return false;
    }
    _startProblem.clear();
    if (botToken.isEmpty()) {
        _report(QStringLiteral("Error: Telegram bot token not configured"));
        co_return _failStart(tokenMissing);
    }
    if (projectPath.isEmpty()) {
        _report(QStringLiteral("Error: Project path not configured"));
        co_return _failStart(pathMissing);
    }

    QPointer<BotManager> self(this);
    _starting = true;
    // Found once for the whole application; looked for again only when gone.
    const std::shared_ptr<ClaudeLocator> locator = _environment.claude;
    const ClaudeInstallCheck check = co_await locator->checkInstalled();
    if (!self)
        co_return false;
    if (!check.installed) {
        _starting = false;
        _report(QStringLiteral("Error: ") + check.error.value_or(QString()));
        co_return _failStart(claudeMissing);
    }
    _report(QStringLiteral("Claude CLI found: ") + check.path.value_or(QString()));

    // One project has one allowed user; anything but a number allows no one.
    QList<qint64> allowedUserIds;
    bool isNumber = false;
    const qint64 userId = userIdText.toLongLong(&isNumber);
    if (!userIdText.isEmpty() && isNumber)
        allowedUserIds.append(userId);

    if (_service)
        _service->deleteLater(); // an earlier, stopped service
    auto *service = new TelegramBotService(allowedUserIds, botToken, onLog, onStatusChanged, projectPath,
                                           skipPermissions, _environment, this);
    _service = service;
    QPointer<TelegramBotService> started(service);
    const bool ok = co_await service->start();
    if (!self)
        co_return false;
    _starting = false;
    if (ok && started) {
        if (updateRequired)
            started->setUpdateRequired();
        _report(QStringLiteral("Bot running"));
        co_return true;
    }
    // Stopped while starting is no failure.
    if (!started || started->startFailure().isEmpty())
        co_return false;
    co_return _failStart(started->tokenRefused() ? tokenRefused
                                                 : QStringLiteral("Failed to start bot: ") + started->startFailure());
}

bool BotManager::_failStart(QString problem)
{
    _startProblem = std::move(problem);
    emit startFailed(_startProblem);
    return false;
}

QCoro::Task<> BotManager::stop()
{
    if (!_service) {
        _report(QStringLiteral("Bot is not running"));
        co_return;
    }
    QPointer<BotManager> self(this);
    QPointer<TelegramBotService> service = _service;
    co_await service->stop();
    if (!self)
        co_return;
    if (service && _service == service) {
        service->deleteLater();
        _service = nullptr;
    }
}

QCoro::Task<> BotManager::toggle()
{
    if (isRunning())
        co_await stop();
    else
        co_await start();
}

void BotManager::dispose()
{
    if (!_service)
        return;
    QPointer<TelegramBotService> service = _service;
    _service = nullptr;
    service->dispose();
}

TelegramBotService *BotManager::service() const
{
    return _service;
}
