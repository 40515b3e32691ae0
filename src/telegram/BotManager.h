#pragma once

#include "telegram/BotConfig.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

class TelegramBotService;

// The on/off switch of one project's bot: checks the configuration and claude,
// then builds, starts, stops and drops one TelegramBotService. A start that
// fails leaves a short reason for the user, until the next start.
class BotManager : public QObject
{
    Q_OBJECT
public:
    // Why a start failed, as the project's card says it.
    static inline const QString tokenMissing = QStringLiteral("Bot token not configured");
    static inline const QString pathMissing = QStringLiteral("Project path not configured");
    static inline const QString claudeMissing = QStringLiteral("claude not found");
    static inline const QString tokenRefused = QStringLiteral("Telegram refused the bot token");

    BotManager(std::function<void(const QString &)> onLog, std::function<void()> onStatusChanged,
               QString projectPath, QString botToken, QString userIdText, bool skipPermissions,
               BotEnvironment environment, QObject *parent = nullptr);
    ~BotManager() override;

    std::function<void(const QString &)> onLog;
    std::function<void()> onStatusChanged;
    bool updateRequired = false; // set by the controller when the update check demands it
    QString projectPath;
    QString botToken;
    QString userIdText;
    bool skipPermissions = true;

    QCoro::Task<bool> start();
    QCoro::Task<> stop();
    QCoro::Task<> toggle();
    void dispose();
    bool isRunning() const;

    TelegramBotService *service() const;
    // Why the last start failed; "" when it did not (or none was tried).
    const QString &startProblem() const { return _startProblem; }
    const BotEnvironment &environment() const { return _environment; }

signals:
    // A start failed; startProblem() says why.
    void startFailed(const QString &problem);

private:
    void _report(const QString &text) const;
    // Records why this start failed and tells the listeners; gives false.
    bool _failStart(QString problem);

    QPointer<TelegramBotService> _service;
    BotEnvironment _environment;
    bool _starting = false; // start() is checking claude or the token
    QString _startProblem;
};
