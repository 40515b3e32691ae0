#pragma once

#include "telegram/BotConfig.h"
#include "telegram/BotContext.h"
#include "telegram/BotReporter.h"
#include "telegram/MediaFolder.h"
#include "telegram/TelegramClient.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AnswerOutbox;
class ApprovalRequests;
class BotCommands;
class ChatSender;
class ChatStates;
class ClaudeSpawner;
class MediaIntake;
class MessagePipeline;
class QTimer;
class ResponseSender;
class UpdateRouter;
class UsageLimitHolds;

// The running Telegram bot of one project. It owns the Bot API client (long
// polling), checks the connection periodically and restarts itself once when
// it is lost, keeps the media folder tidy, and can be put into the update
// gate. Its UpdateRouter takes each update through the allow-list and the
// gate to the piece that handles it (see the README's architecture section).
class TelegramBotService : public QObject
{
    Q_OBJECT
public:
    TelegramBotService(QList<qint64> allowedUserIds, QString botToken, std::function<void(const QString &)> onLog,
                       std::function<void()> onStatusChanged, QString projectPath, bool skipPermissions,
                       BotEnvironment environment, QObject *parent = nullptr);
    ~TelegramBotService() override;

    const QString botToken;
    const QList<qint64> allowedUserIds;
    const QString projectPath;
    const bool skipPermissions;
    const std::function<void(const QString &)> onLog;
    const std::function<void()> onStatusChanged;

    QCoro::Task<bool> start();
    // Stops polling and ends every claude child of the bot before it completes.
    QCoro::Task<> stop();
    // Stops without waiting; the service deletes itself once stopped.
    void dispose();
    void setUpdateRequired();
    // The machine woke or the network came back: the hanging long poll is
    // dropped for a new one, answers waiting out a back-off are tried again,
    // and the health check runs.
    void wake();

    bool isRunning() const { return _isRunning; }
    // Why the last start() failed ("" when it did not), and whether it was
    // Telegram refusing the token.
    const QString &startFailure() const { return _startFailure; }
    bool tokenRefused() const { return _tokenRefused; }
    bool isUpdateRequired() const;
    QString tempImageDir() const { return _mediaFolder.path(); }
    const BotEnvironment &environment() const { return _context.environment; }

    // The pieces, for whoever needs to look inside (tests do).
    ChatStates &chats() const { return *_chats; }
    MessagePipeline &pipeline() const { return *_pipeline; }
    ApprovalRequests &approvals() const { return *_approvals; }
    ClaudeSpawner &oneShotRunner() const { return *_claude; }
    AnswerOutbox &outbox() const { return *_outbox; }
    UsageLimitHolds &holds() const { return *_holds; }

private:
    void _startHealthCheck();
    QCoro::Task<> _healthCheckTick();
    QCoro::Task<> _attemptRestart();
    QCoro::Task<> _cleanupOldTempFiles();
    // Answers an outage held past their limit, delivered again.
    void _deliverStranded();

    TelegramClient *_createClient();
    // The file of the prompts this bot holds for the usage limit, in the data folder.
    QString _holdsFilePath() const;
    // The client in use (null: none); restarting: a new one is coming.
    void _setClient(TelegramClient *client, bool restarting = false);
    // Starts polling the current client; a fatal end goes to the polling-failure
    // handler, or for a restarted client to the restart-failure handler.
    void _startPolling(bool afterRestart);
    QCoro::Task<> _onPollingFailed(QString error);
    void _onRestartPollingFailed(const QString &error);
    void _stopHealthCheck();
    // Runs a handler's work without waiting; a failure is logged, not thrown.
    void _detach(QCoro::Task<> task, const QString &what) const;

    BotReporter _reporter;
    std::unique_ptr<AnswerOutbox> _outbox;
    BotContext _context;
    MediaFolder _mediaFolder;
    ChatSender *_sender;
    ClaudeSpawner *_claude;
    ChatStates *_chats;
    UsageLimitHolds *_holds;
    MessagePipeline *_pipeline;
    ApprovalRequests *_approvals;
    MediaIntake *_media;
    BotCommands *_commands;
    UpdateRouter *_router;
    ResponseSender *_leftOver; // delivers what an earlier run left in the outbox

    QPointer<TelegramClient> _bot;
    bool _isRunning = false;
    bool _isStarting = false;          // start() is waiting for the token check
    QString _startFailure;
    bool _tokenRefused = false;
    QPointer<QTimer> _healthCheckTimer;
    bool _healthCheckInFlight = false; // a tick is still running when the next one fires
    bool _isRestarting = false;
    QDateTime _lastTempCleanup;
};
