#pragma once

#include "telegram/BotConfig.h"

#include <QString>

class AnswerOutbox;
class BotReporter;
class ChatSender;

// What every piece of one running bot shares: its project, its timings and
// addresses, the way to its chats and its logs. Owned by the bot's service.
struct BotContext
{
    QString projectPath;
    bool skipPermissions = true;
    BotEnvironment environment;
    ChatSender *sender = nullptr;
    const BotReporter *reporter = nullptr;
    // Where answers wait until Telegram confirms them (null: nowhere).
    AnswerOutbox *outbox = nullptr;
};
