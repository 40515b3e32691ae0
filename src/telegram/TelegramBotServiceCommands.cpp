// The bot's slash commands and the button handler of TelegramBotService.

#include "telegram/TelegramBotService.h"

QCoro::Task<bool> TelegramBotService::_checkCommandSender(TgMessage message)
{
    const std::optional<qint64> userId = message.from ? std::optional<qint64>(message.from->id) : std::nullopt;
    if (_isUserAllowed(userId))
        co_return true;
    if (message.chat)
        co_await _reply(message.chat->id, refusalText);
    co_return false;
}

// The commands answer nothing yet beyond refusing strangers: their replies
// come with the commands' own work (status, cancel, sessions, pruning).

QCoro::Task<> TelegramBotService::_handleStartCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(std::move(message));
    if (!allowed)
        co_return;
}

QCoro::Task<> TelegramBotService::_handleStatusCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(std::move(message));
    if (!allowed)
        co_return;
}

QCoro::Task<> TelegramBotService::_handleCancelCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(std::move(message));
    if (!allowed)
        co_return;
}

QCoro::Task<> TelegramBotService::_handleContextCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(std::move(message));
    if (!allowed)
        co_return;
}

QCoro::Task<> TelegramBotService::_handleSessionCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(std::move(message));
    if (!allowed)
        co_return;
}

QCoro::Task<> TelegramBotService::_handleStubCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(std::move(message));
    if (!allowed)
        co_return;
}

QCoro::Task<> TelegramBotService::_handlePruneCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(std::move(message));
    if (!allowed)
        co_return;
}

QCoro::Task<> TelegramBotService::_handleHelpCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(std::move(message));
    if (!allowed)
        co_return;
}

QCoro::Task<> TelegramBotService::_handleCallbackQuery(TgCallbackQuery query)
{
    // Only presses on a message of a known chat are handled; others get no answer.
    if (!query.message || !query.message->chat)
        co_return;
    if (!_isUserAllowed(query.from.id)) {
        if (_bot)
            co_await _bot->answerCallbackQuery(query.id, QStringLiteral("Not authorized"));
        co_return;
    }
    if (!query.data)
        co_return;
    // Session picker buttons are acted on once the picker exists.
}
