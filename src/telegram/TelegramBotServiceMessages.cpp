// The message handler of TelegramBotService: every new message comes here.

#include "telegram/TelegramBotService.h"

QCoro::Task<> TelegramBotService::_handleMessage(TgMessage message)
{
    // Commands reach their own handlers; an unknown one gets no answer.
    if (message.text && message.text->startsWith(QLatin1Char('/')))
        co_return;
    const std::optional<qint64> senderId = message.from ? std::optional<qint64>(message.from->id) : std::nullopt;
    if (!_isUserAllowed(senderId)) {
        if (message.chat)
            co_await _reply(message.chat->id, refusalText);
        co_return;
    }
    if (!message.chat || !senderId)
        co_return;
    const qint64 chatId = message.chat->id;
    if (_updateRequired) {
        co_await _sendUpdateRequiredMessage(chatId);
        co_return;
    }
    // Prompts and media are not taken in yet: an allowed message ends here.
}
