#pragma once

#include "telegram/TelegramTypes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>

#include <chrono>
#include <memory>

class AnswerDraft;
struct BotContext;

// The message drafts of one bot: which chats take them (private chats that
// have not refused one since the bot started), the one draft of each chat's
// running turn, the pace of each chat's draft updates, and the Stop button
// pressed on a draft.
class AnswerDrafts : public QObject
{
    Q_OBJECT
public:
    explicit AnswerDrafts(const BotContext &context, QObject *parent = nullptr);
    ~AnswerDrafts() override;

    // A chat a message came from: a private one takes drafts.
    void noteChat(const TgChat &chat);
    // The draft of the turn starting now in chatId, with an ID of its own;
    // one that sends nothing where the chat takes no drafts.
    std::shared_ptr<AnswerDraft> open(qint64 chatId);
    // Stop was pressed on draft draftId of chatId: true when it is the draft of
    // the chat's running turn, which then sends nothing more.
    bool stop(qint64 chatId, qint64 draftId);
    // The chat's turn is being cancelled: its draft, if any, sends nothing more.
    void stopChat(qint64 chatId);

    // ---- for the drafts
    bool takesDrafts(qint64 chatId) const;
    // The server refused a draft in chatId: no more are tried there.
    void refuse(qint64 chatId);
    // How long the chat's next update must wait.
    std::chrono::milliseconds waitBeforeNext(qint64 chatId) const;
    // An update goes out now; the next one waits the bot's draft interval.
    void sending(qint64 chatId);
    // The server asked to wait (a 429): the next update waits that long.
    void backOff(qint64 chatId, std::chrono::milliseconds wait);
    // The draft has ended; a later turn's draft may take its place.
    void closed(qint64 chatId, const AnswerDraft *draft);

private:
    const BotContext &_context;
    QSet<qint64> _privateChats;
    QSet<qint64> _refused;
    QHash<qint64, qint64> _nextAllowedMs; // on _clock
    QHash<qint64, std::weak_ptr<AnswerDraft>> _running;
    QElapsedTimer _clock;
    qint64 _lastDraftId;
};
