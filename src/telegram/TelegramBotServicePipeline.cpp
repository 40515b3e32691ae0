// The message pipeline of TelegramBotService: from a prompt to a claude run
// and back.

#include "telegram/TelegramBotService.h"

#include "claude/ClaudeSpawner.h"
#include "claude/InteractiveClaudeSession.h"

bool TelegramBotService::_claudeBusy() const
{
    if (_isProcessing || _claude->isRunning)
        return true;
    for (const auto &session : _interactiveSessions) {
        if (session && session->isBusy())
            return true;
    }
    return false;
}

bool TelegramBotService::_claimProcessing()
{
    // Checked and set without a wait in between: two handlers can never both
    // get the claim.
    if (_claudeBusy())
        return false;
    _isProcessing = true;
    return true;
}

InteractiveClaudeSession *TelegramBotService::_interactiveFor(qint64 chatId)
{
    auto &session = _interactiveSessions[chatId];
    if (!session)
        session = std::make_shared<InteractiveClaudeSession>(projectPath, skipPermissions);
    return session.get();
}
