#pragma once

#include "telegram/BotCommands.h"
#include "telegram/BotContext.h"
#include "telegram/TelegramTypes.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <optional>

class ApprovalRequests;
class MediaIntake;
class MessagePipeline;
class TelegramClient;

// Where each update of one bot goes. Every update passes the allow-list here
// first, the one check of who sent it; a message then meets the update gate;
// then the update reaches the piece that handles it: a command or a button
// press (BotCommands), photos, documents and audio (MediaIntake), a text that
// answers a waiting approval request (ApprovalRequests), or a prompt
// (MessagePipeline).
class UpdateRouter : public QObject
{
    Q_OBJECT
public:
    UpdateRouter(const BotContext &context, QList<qint64> allowedUserIds, BotCommands &commands, MediaIntake &media,
                 ApprovalRequests &approvals, MessagePipeline &pipeline, QObject *parent = nullptr);

    const QList<qint64> allowedUserIds;

    // Hands client's updates to the handlers; for every client the bot uses.
    void _setupHandlers(TelegramClient *client);

    // The update gate: once closed, messages get the update notice instead of
    // being handled; commands still work.
    void setUpdateRequired() { _updateRequired = true; }
    bool isUpdateRequired() const { return _updateRequired; }

    bool _isUserAllowed(std::optional<qint64> userId) const;

private:
    using CommandHandler = QCoro::Task<> (BotCommands::*)(TgMessage);

    // True for the allowed user; a stranger's message or command gets the refusal.
    QCoro::Task<bool> _admit(TgMessage message);
    // The chat of a press by the allowed user on a message of a known chat; a
    // stranger's press gets the short refusal, one on no known chat nothing.
    QCoro::Task<std::optional<qint64>> _admit(TgCallbackQuery query);
    QCoro::Task<> _handleCommand(TgMessage message, CommandHandler handler);
    QCoro::Task<> _handleCallbackQuery(TgCallbackQuery query);
    // A stop from another chat than the allowed user's own is passed over.
    QCoro::Task<> _handleGenerationStopped(TgGenerationStopped stopped);
    QCoro::Task<> _handleMessage(TgMessage message);
    QCoro::Task<> _sendUpdateRequiredMessage(qint64 chatId);
    // Runs a handler's work without waiting; a failure is logged, not thrown.
    void _detach(QCoro::Task<> task, const QString &what) const;

    const BotContext &_context;
    BotCommands &_commands;
    MediaIntake &_media;
    ApprovalRequests &_approvals;
    MessagePipeline &_pipeline;
    bool _updateRequired = false;
};
