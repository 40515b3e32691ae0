#pragma once

#include "async/CompletionSignal.h"
#include "telegram/TelegramTypes.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class AnswerDrafts;
struct BotContext;

// The message draft of one turn in a private chat: the text of the message
// claude is writing now, shown as it grows (sendMessageDraft, with Telegram's
// Stop button). Only the newest text goes out, at the pace AnswerDrafts keeps
// per chat; a 429 makes it wait as asked, and a refusal ends drafts for the
// chat. A draft is a preview only: the answer itself is sent as messages,
// which replace it.
class AnswerDraft : public std::enable_shared_from_this<AnswerDraft>
{
public:
    // active: whether the chat takes drafts; an inactive draft sends nothing.
    AnswerDraft(const BotContext &context, AnswerDrafts &drafts, qint64 chatId, qint64 draftId, bool active);
    ~AnswerDraft();
    AnswerDraft(const AnswerDraft &) = delete;
    AnswerDraft &operator=(const AnswerDraft &) = delete;

    const qint64 chatId;
    const qint64 draftId;

    // The text of the message being written, as it stands.
    void show(const QString &messageText);
    // Nothing more is sent from now on.
    void stop();
    bool isStopped() const { return _stopped; }
    // The turn is over: nothing more is sent, and an update still on its way
    // is waited for (a little), so that none lands after the answer.
    QCoro::Task<> close();

    // Telegram's limit of a draft's text, in UTF-16 code units.
    static constexpr qsizetype maxLength = 4096;
    // What the chat is shown for messageText: cleaned as answers are (or, with
    // formatted answers on, formatted as they are), without the bot's token,
    // and its last maxLength units when it is longer.
    TgDraft draftOf(const QString &messageText) const;

private:
    void _schedule();
    QCoro::Task<> _sendPending();

    const BotContext &_context;
    QPointer<AnswerDrafts> _drafts;
    QTimer _timer;
    std::optional<QString> _pending; // the newest text not sent yet
    QString _shown;                  // the text of the last update sent
    CompletionSignal _inFlight = CompletionSignal::completedSignal();
    bool _stopped = false;
};
