#pragma once

#include "telegram/BotConfig.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

class TelegramBotService;

// The on/off switch of one project's bot: checks the configuration and claude,
// then builds, starts, stops and drops one TelegramBotService.
class BotManager : public QObject
{
    Q_OBJECT
public:
    BotManager(std::function<void(const QString &)> onLog, std::function<void()> onStatusChanged,
               QString projectPath, QString botToken, QString userIdText, bool skipPermissions,
               BotEnvironment environment = BotEnvironment::fromBuild(), QObject *parent = nullptr);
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
    const BotEnvironment &environment() const { return _environment; }

private:
    void _report(const QString &text) const;

    QPointer<TelegramBotService> _service;
    BotEnvironment _environment;
    bool _starting = false; // start() is checking claude or the token
};
