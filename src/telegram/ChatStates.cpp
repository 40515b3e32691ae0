#include "telegram/ChatStates.h"

#include "claude/ClaudeLocator.h"
#include "claude/InteractiveClaudeSession.h"

#include <vector>

ChatStates::ChatStates(QString projectPath, bool skipPermissions, std::shared_ptr<ClaudeLocator> locator,
                       ClaudeRunOptions options, ClaudeSpawner *oneShot, QObject *parent)
    : QObject(parent), _projectPath(std::move(projectPath)), _skipPermissions(skipPermissions),
      _locator(requiredLocator(std::move(locator))), _options(options), _oneShot(oneShot)
{
}

ChatStates::~ChatStates() = default;

bool ChatStates::isBusy() const
{
    if (_isProcessing || (_oneShot && _oneShot->isRunning))
        return true;
    for (const auto &session : _interactiveSessions) {
        if (session && session->isBusy())
            return true;
    }
    return false;
}

bool ChatStates::claimProcessing()
{
    if (isBusy())
        return false;
    _isProcessing = true;
    return true;
}

void ChatStates::releaseProcessing()
{
    _isProcessing = false;
}

std::optional<SessionId> ChatStates::selectedSession(qint64 chatId) const
{
    const auto it = _selectedSessions.constFind(chatId);
    if (it == _selectedSessions.constEnd())
        return std::nullopt;
    return *it;
}

void ChatStates::selectSession(qint64 chatId, const SessionId &sessionId)
{
    _selectedSessions.insert(chatId, sessionId);
}

void ChatStates::clearSelectedSession(qint64 chatId)
{
    _selectedSessions.remove(chatId);
}

void ChatStates::holdPrompt(qint64 chatId, const QString &prompt)
{
    _pendingMessages.insert(chatId, prompt);
}

std::optional<QString> ChatStates::takeHeldPrompt(qint64 chatId)
{
    const auto it = _pendingMessages.find(chatId);
    if (it == _pendingMessages.end())
        return std::nullopt;
    QString prompt = *it;
    _pendingMessages.erase(it);
    return prompt;
}

std::optional<QString> ChatStates::heldPrompt(qint64 chatId) const
{
    const auto it = _pendingMessages.constFind(chatId);
    if (it == _pendingMessages.constEnd())
        return std::nullopt;
    return *it;
}

std::shared_ptr<InteractiveClaudeSession> ChatStates::interactiveFor(qint64 chatId)
{
    auto &session = _interactiveSessions[chatId];
    if (!session) {
        session = std::make_shared<InteractiveClaudeSession>(_projectPath, _skipPermissions, _locator, _options);
        if (onSessionCreated)
            onSessionCreated(chatId, session.get());
    }
    return session;
}

std::shared_ptr<InteractiveClaudeSession> ChatStates::existingInteractive(qint64 chatId) const
{
    return _interactiveSessions.value(chatId);
}

// Tasks start at once: every child is asked to end before any is waited for.
QCoro::Task<> ChatStates::stopIdleInteractiveProcesses()
{
    // Kept alive here: the map may change while a process is being waited for.
    const QList<std::shared_ptr<InteractiveClaudeSession>> sessions = _interactiveSessions.values();
    std::vector<QCoro::Task<>> stopping;
    for (const std::shared_ptr<InteractiveClaudeSession> &session : sessions)
        stopping.push_back(session->stopWhenIdle());
    for (QCoro::Task<> &task : stopping)
        co_await std::move(task);
}

QCoro::Task<> ChatStates::stopAllProcesses()
{
    const QList<std::shared_ptr<InteractiveClaudeSession>> sessions = _interactiveSessions.values();
    std::vector<QCoro::Task<>> stopping;
    if (_oneShot)
        stopping.push_back(_oneShot->stop());
    for (const std::shared_ptr<InteractiveClaudeSession> &session : sessions)
        stopping.push_back(session->stop());
    for (QCoro::Task<> &task : stopping)
        co_await std::move(task);
}
