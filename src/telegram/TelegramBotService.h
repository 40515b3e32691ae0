#pragma once

#include "telegram/BotConfig.h"
#include "telegram/ChatSender.h"
#include "logging/LogService.h"
#include "telegram/MediaFolder.h"
#include "telegram/TelegramClient.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ClaudeSpawner;
class InteractiveClaudeSession;
class PromptRun;
class QTimer;
struct ClaudeRunCallbacks;

// Photos of one album being collected until its timer fires.
struct PendingMediaGroup
{
    QStringList fileIds;
    std::optional<QString> caption;
    QPointer<QTimer> timer;
};

struct PendingDocument
{
    QString fileId;
    QString fileName;
};

// Documents of one album being collected until its timer fires.
struct PendingDocumentGroup
{
    QList<PendingDocument> documents;
    std::optional<QString> caption;
    QPointer<QTimer> timer;
};

// The running Telegram bot of one project: owns the Bot API client (long
// polling), registers the command, message and button handlers, keeps the
// per-chat state those handlers share, checks its connection periodically and
// restarts itself once when it is lost, keeps the media folder tidy, and can
// be put into the update gate.
//
// The lifecycle is in TelegramBotService.cpp; the command and button handlers
// in TelegramBotServiceCommands.cpp; the message handler in
// TelegramBotServiceMessages.cpp.
class TelegramBotService : public QObject
{
    Q_OBJECT
public:
    TelegramBotService(QList<qint64> allowedUserIds, QString botToken, std::function<void(const QString &)> onLog,
                       std::function<void()> onStatusChanged, QString projectPath, bool skipPermissions,
                       BotEnvironment environment = BotEnvironment::fromBuild(), QObject *parent = nullptr);
    ~TelegramBotService() override;

    const QString botToken;
    const QList<qint64> allowedUserIds;
    const QString projectPath;
    const bool skipPermissions;
    const std::function<void(const QString &)> onLog;
    const std::function<void()> onStatusChanged;

    QCoro::Task<bool> start();
    QCoro::Task<> stop();
    // Stops without waiting; the service deletes itself once stopped.
    void dispose();
    void setUpdateRequired();

    bool isRunning() const { return _isRunning; }
    bool isUpdateRequired() const { return _updateRequired; }
    QString tempImageDir() const { return _tempImageDir; }
    const BotEnvironment &environment() const { return _environment; }

    static inline const QString refusalText = QStringLiteral("You are not authorized to use this bot.");

private:
    // ---- lifecycle (TelegramBotService.cpp)
    bool _isUserAllowed(std::optional<qint64> userId) const;
    void _setupHandlers();
    void _startHealthCheck();
    QCoro::Task<> _healthCheckTick();
    QCoro::Task<> _attemptRestart();
    QCoro::Task<> _cleanupOldTempFiles();
    QCoro::Task<> _sendUpdateRequiredMessage(qint64 chatId);
    QString _updateRequiredText() const;

    TelegramClient *_createClient();
    // Starts polling the current client; a fatal end goes to the polling-failure
    // handler, or for a restarted client to the restart-failure handler.
    void _startPolling(bool afterRestart);
    QCoro::Task<> _onPollingFailed(QString error);
    void _onRestartPollingFailed(const QString &error);

    void _report(const QString &text) const;
    void _log(LogLevel level, const QString &message) const;
    void _logException(const QString &error, const QString &where) const;
    QString _redact(const QString &text) const;
    // Runs a handler's work without waiting; a failure is logged, not thrown.
    void _detach(QCoro::Task<> task, QString what) const;
    // A reply through the sender; throws when the bot has no client.
    QCoro::Task<> _reply(qint64 chatId, QString text);
    // The outcome of a run: tried again across network failures (see ChatSender::deliver).
    QCoro::Task<> _deliver(qint64 chatId, QString text, TgSendOptions options = {});
    // The client in use (null: none); restarting: a new one is coming.
    void _setClient(TelegramClient *client, bool restarting = false);

    // ---- command and button handlers (TelegramBotServiceCommands.cpp)
    // Refuses a sender outside the allow-list; true when the command may run.
    QCoro::Task<bool> _checkCommandSender(TgMessage message);
    QCoro::Task<> _handleStartCommand(TgMessage message);
    QCoro::Task<> _handleStatusCommand(TgMessage message);
    QCoro::Task<> _handleCancelCommand(TgMessage message);
    QCoro::Task<> _handleContextCommand(TgMessage message);
    QCoro::Task<> _handleSessionCommand(TgMessage message);
    QCoro::Task<> _handleStubCommand(TgMessage message);
    QCoro::Task<> _handlePruneCommand(TgMessage message);
    QCoro::Task<> _handleHelpCommand(TgMessage message);
    QCoro::Task<> _handleCallbackQuery(TgCallbackQuery query);

    // ---- command helpers (TelegramBotServiceCommands.cpp)
    friend class TestBotCommands; // starts runs and sets the per-chat state directly

    QString _welcomeText() const;
    static QString _helpText();
    // The KB threshold of "/stub [KB]": the second word when it is a whole number of 1 or more, else 50.
    static qint64 _stubThresholdKb(const std::optional<QString> &text);
    // What follows the command word of "/session ...", trimmed.
    static QString _sessionArgument(const std::optional<QString> &text);

    // ---- message handler (TelegramBotServiceMessages.cpp)
    QCoro::Task<> _handleMessage(TgMessage message);

    // ---- message pipeline (TelegramBotServicePipeline.cpp)
    // A message, a one-shot run or any chat's interactive turn is in progress.
    bool _claudeBusy() const;
    // Takes the bot-wide processing claim; false when busy.
    bool _claimProcessing();
    InteractiveClaudeSession *_interactiveFor(qint64 chatId);
    QCoro::Task<> _handleMessageWithImages(qint64 chatId, QString text, QStringList imagePaths);
    // choice: a session ID, or "new" for a fresh session.
    QCoro::Task<> _handleSessionSelection(qint64 chatId, QString choice);
    static bool _isRateLimitError(const QString &text);
    static bool _isContextFullError(const QString &text);
    QCoro::Task<> _handleContextFull(qint64 chatId, QString prompt);
    QCoro::Task<> _handleNoOutput(qint64 chatId);
    QCoro::Task<std::optional<QString>> _checkForNewPlan();
    QCoro::Task<> _logClaudeResult(std::optional<int> exitCode, QString prompt,
                                   std::optional<QString> sessionId = std::nullopt);

    // ---- replies (TelegramBotServiceReplies.cpp)
    QCoro::Task<> _sendResponse(qint64 chatId, QString text);
    QCoro::Task<> _sendPhoto(qint64 chatId, QString path);
    static QStringList _splitForTelegram(const QString &text);
    static QString _stripWrappingAsterisks(const QString &text);
    static QStringList _extractImagePaths(const QString &text);
    static QString _truncate(const QString &text, int maxLength);
    static QString _formatAge(const QDateTime &time);

    // ---- message pipeline: runs and their callbacks (TelegramBotServicePipeline.cpp)
public:
    static inline const QString busyNotice =
        QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it.");
    static inline const QString rateLimitNotice =
        QStringLiteral("⚠️ Rate limit reached on all models. Please try again later.");
    static inline const QString thinkingText = QStringLiteral("Thinking...");
    static inline const QString failureNotice = QStringLiteral("Something went wrong. Please try again.");
    static inline const QString noOutputNotice =
        QStringLiteral("Claude finished but produced no output. This can happen when Claude enters plan mode or "
                       "needs interactive input.");
    static inline const QString planHeader = QStringLiteral("📋 *Claude created a plan:*\n\n");
    static inline const QString noPendingNotice = QStringLiteral("No pending message. Please resend.");

private:
    friend class TestMessagePipeline; // reaches the per-chat state and the run hooks

    // /cancel calls this right before it kills the one-shot run and cancels the
    // chat's interactive session: the runs it stops (any one-shot run, and the
    // interactive turns of chatId) end without the no-output handling.
    void _markCancelled(qint64 chatId);

    // How a run's onError shows the error.
    struct ErrorHandling
    {
        std::optional<QString> label; // log line (tag "Claude") label + error, when given
        bool classify = true;         // rate-limit notice (and picker, below) instead of "Error: "
        bool contextFullTest = true;  // a full context opens the session picker
    };
    std::shared_ptr<PromptRun> _beginRun(qint64 chatId, QString prompt, bool interactive);
    void _startTyping(const std::shared_ptr<PromptRun> &run);
    QCoro::Task<> _sendTypingQuietly(qint64 chatId);
    // Sends "Thinking..." and makes the status message of run from it.
    QCoro::Task<> _showThinking(std::shared_ptr<PromptRun> run);
    QCoro::Task<> _runInteractive(std::shared_ptr<PromptRun> run);
    QCoro::Task<> _runChosenSession(std::shared_ptr<PromptRun> run, QString sessionId);
    // Waits for the run's handlers, then lets go of its status message and typing timer.
    QCoro::Task<> _endRun(std::shared_ptr<PromptRun> run);
    // _endRun, then rethrows failure, or else the first failure of the run's handlers.
    QCoro::Task<> _finishRun(std::shared_ptr<PromptRun> run, std::exception_ptr failure);
    ClaudeRunCallbacks _oneShotCallbacks(const std::shared_ptr<PromptRun> &run, ErrorHandling errors, bool fullOutput,
                                         bool logResult, std::optional<QString> sessionId);
    QCoro::Task<> _onRunOutput(std::shared_ptr<PromptRun> run, QString result, bool full);
    QCoro::Task<> _onRunError(std::shared_ptr<PromptRun> run, QString error, ErrorHandling handling);
    QCoro::Task<> _onRunExit(std::shared_ptr<PromptRun> run, int status, bool logResult,
                             std::optional<QString> sessionId);
    // After a run that showed nothing: the plan reply or the no-output notice,
    // unless /cancel stopped the run.
    QCoro::Task<> _afterSilentRun(std::shared_ptr<PromptRun> run);
    void _logTagged(LogLevel level, const QString &tag, const QString &message) const;
    QList<std::weak_ptr<PromptRun>> _activeRuns;

    // ---- media intake (TelegramBotServiceMedia.cpp)
    QCoro::Task<> _handlePhoto(qint64 chatId, TgMessage message);
    // Adds a supported document of an album to its pending group (no busy check).
    void _addToDocumentGroup(qint64 chatId, TgMessage message);
    QCoro::Task<> _processMediaGroup(qint64 chatId, QString mediaGroupId);
    QCoro::Task<> _processPhotos(qint64 chatId, QStringList fileIds, QString caption);
    QCoro::Task<std::optional<QString>> _downloadPhoto(QString fileId, int index);
    static bool _isSupportedDocument(const std::optional<QString> &fileName);
    QCoro::Task<> _handleDocument(qint64 chatId, TgDocument document, std::optional<QString> caption);
    QCoro::Task<> _processDocumentGroup(qint64 chatId, QString mediaGroupId);
    QCoro::Task<std::optional<QString>> _downloadDocument(QString fileId, QString fileName);
    QCoro::Task<> _handleAudioFile(qint64 chatId, QString fileId, QString fileName, std::optional<QString> caption);
    // The last path segment of a sender's file name; fallback when that is
    // empty or only dots, so a download never leaves the media folder.
    static QString _safeMediaFileName(const QString &fileName, const QString &fallback);
    // Tells the chat when the media folder cannot be used; true then.
    QCoro::Task<bool> _refuseWithoutMediaFolder(qint64 chatId);
    // getFile, then the download written to the media folder as localName;
    // kind ("photo", "document") names it in the reports. None on failure.
    QCoro::Task<std::optional<QString>> _downloadFile(QString fileId, QString localName, QString kind);
    // A one-shot album window owned by the service.
    QPointer<QTimer> _startAlbumTimer(std::function<void()> onDue);
    static void _stopAlbumTimer(QPointer<QTimer> timer);

    // ---- state
    QPointer<TelegramClient> _bot;
    ChatSender *_sender;
    bool _isRunning = false;
    ClaudeSpawner *_claude;
    QHash<qint64, std::shared_ptr<InteractiveClaudeSession>> _interactiveSessions;
    bool _isProcessing = false;
    QHash<qint64, QString> _pendingMessages;
    QHash<qint64, QString> _selectedSessions;
    QHash<QString, PendingMediaGroup> _pendingMediaGroups;
    QHash<QString, PendingDocumentGroup> _pendingDocumentGroups;
    bool _updateRequired = false;
    QPointer<QTimer> _healthCheckTimer;
    bool _isRestarting = false;
    QDateTime _lastTempCleanup;
    MediaFolder _mediaFolder;
    QString _tempImageDir;

    BotEnvironment _environment;
    bool _isStarting = false;         // start() is waiting for the token check
    bool _healthCheckInFlight = false; // a tick is still running when the next one fires
};
