#pragma once

#include "claude/ClaudeSpawner.h"
#include "claude/SessionId.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ClaudeLocator;
class InteractiveClaudeSession;

// What one bot keeps per chat (the session the user chose, a prompt held for
// the session picker, the chat's long-lived claude process) and the one
// processing claim of the whole bot. All of it lives as long as the bot's
// service: a manual stop and start begins afresh, an automatic restart keeps it.
class ChatStates : public QObject
{
    Q_OBJECT
public:
    // oneShot: the bot's runner of one-shot runs, which counts as busy too.
    ChatStates(QString projectPath, bool skipPermissions, std::shared_ptr<ClaudeLocator> locator,
               ClaudeRunOptions options, ClaudeSpawner *oneShot, QObject *parent = nullptr);
    ~ChatStates() override;

    // ---- the claim
    // A message is being handled, a one-shot run is active, or any chat's
    // interactive turn is in progress.
    bool isBusy() const;
    // Takes the claim; false when busy. Checked and taken without a wait in
    // between, so two handlers can never both get it.
    bool claimProcessing();
    void releaseProcessing();
    bool isProcessing() const { return _isProcessing; }

    // ---- the session chosen for a chat
    std::optional<SessionId> selectedSession(qint64 chatId) const;
    void selectSession(qint64 chatId, const SessionId &sessionId);
    void clearSelectedSession(qint64 chatId);

    // ---- the prompt held while the user picks a session
    void holdPrompt(qint64 chatId, const QString &prompt);
    std::optional<QString> takeHeldPrompt(qint64 chatId);
    std::optional<QString> heldPrompt(qint64 chatId) const;

    // ---- the chats' interactive sessions
    // Called for every session made, before its first prompt.
    std::function<void(qint64 chatId, InteractiveClaudeSession *session)> onSessionCreated;
    // The chat's session, made on first use.
    std::shared_ptr<InteractiveClaudeSession> interactiveFor(qint64 chatId);
    std::shared_ptr<InteractiveClaudeSession> existingInteractive(qint64 chatId) const;
    // Stops the chats' processes that wait for their next prompt (a busy one
    // right after its turn): another run changed the session file they hold
    // in memory, so the next prompt starts a fresh one that reads it.
    QCoro::Task<> stopIdleInteractiveProcesses();
    // Ends every claude child of the bot, the one-shot run's and every
    // chat's, and waits until they have gone.
    QCoro::Task<> stopAllProcesses();

private:
    const QString _projectPath;
    const bool _skipPermissions;
    std::shared_ptr<ClaudeLocator> _locator;
    ClaudeRunOptions _options;
    ClaudeSpawner *_oneShot;
    bool _isProcessing = false;
    QHash<qint64, QString> _pendingMessages;
    QHash<qint64, SessionId> _selectedSessions;
    QHash<qint64, std::shared_ptr<InteractiveClaudeSession>> _interactiveSessions;
};
