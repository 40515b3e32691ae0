#pragma once

#include "claude/PermissionChannel.h"
#include "telegram/BotContext.h"
#include "telegram/TelegramTypes.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class InteractiveClaudeSession;

// The approval requests of the chats' claude processes, shown in the chat and
// answered from it. Each request becomes a message with buttons (an
// AskUserQuestion one message per question); a press, a text message, /cancel,
// the time limit, claude withdrawing it or its process ending decides it, and
// its messages are edited to say how. Buttons name a request by a short key of
// the bot's own together with the process it came from, never by claude's ID or
// the tool's input; a press that matches no pending request changes nothing.
class ApprovalRequests : public QObject
{
    Q_OBJECT
public:
    explicit ApprovalRequests(const BotContext &context, QObject *parent = nullptr);
    ~ApprovalRequests() override;

    // From now on the requests of session reach chatId.
    void watch(qint64 chatId, InteractiveClaudeSession *session);

    bool hasPending(qint64 chatId) const;
    // Button data of a request's message.
    static bool isButtonData(const QString &data);
    // A press on a request's button by the allowed user.
    QCoro::Task<> handleButton(qint64 chatId, TgCallbackQuery query);
    // A text message while a request is pending (hasPending): the free answer
    // to a question, or else the refusal of the oldest request, with the text
    // as the reason claude gets.
    QCoro::Task<> handleText(qint64 chatId, QString text);
    // /cancel: every pending request of the chat is refused, ending the turn.
    void cancelChat(qint64 chatId);
    // The bot stops: every pending request is dropped while the chats can
    // still be told.
    void dropAll();

    // What a button asks for.
    struct ButtonAction
    {
        QChar kind;
        qsizetype question = 0;
        qsizetype option = -1;
    };

private:
    struct Pending;

    static bool _accepts(const Pending &entry, const ButtonAction &action, qint64 messageId);

    void _onRequest(qint64 chatId, QPointer<InteractiveClaudeSession> session, PermissionRequest request);
    void _onWithdrawn(qint64 chatId, quint64 generation, const QString &requestId);
    void _onProcessEnded(qint64 chatId, quint64 generation);
    void _onUnreadable(qint64 chatId, const QString &toolName);
    QCoro::Task<> _show(std::shared_ptr<Pending> entry);
    // Decides the request: writes response (when given) to claude and closes
    // every message still open with outcome.
    void _decide(const std::shared_ptr<Pending> &entry, std::optional<nlohmann::json> response, QString outcome);
    void _closeMessage(const std::shared_ptr<Pending> &entry, qsizetype index, const QString &outcome);
    // A question got its answer (none: the user chose no option).
    void _answerQuestion(const std::shared_ptr<Pending> &entry, qsizetype index, std::optional<QString> answer);
    void _edit(qint64 chatId, qint64 messageId, QString text, TgInlineKeyboard keyboard);
    TgInlineKeyboard _keyboard(const Pending &entry, qsizetype index) const;
    std::shared_ptr<Pending> _find(qint64 chatId, const QString &generation, const QString &token) const;

    const BotContext &_context;
    QHash<qint64, QList<std::shared_ptr<Pending>>> _pending; // per chat, oldest first
    quint64 _lastToken = 0;
};
