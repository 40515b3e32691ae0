#pragma once

#include "async/CompletionSignal.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class DynamicStatusMessage;
struct BotContext;

// The chat's side of one prompt while claude works on it: the typing
// indicator and the live status message made from "Thinking...". Neither
// holds the prompt back: open() only sends them, and claude starts at once.
// The message's ID is needed for its first edit only: an activity line that
// comes before "Thinking..." was confirmed is shown once it was, and a
// removal waits for it too, so a "Thinking..." that comes after the prompt has
// had its say (or after the bot was stopped) is taken down when it comes.
class PromptStatus : public std::enable_shared_from_this<PromptStatus>
{
public:
    // Whether open() sends a typing action at once, or leaves it to the timer
    // (the media intake has shown one while it downloaded).
    enum class Typing { now, later };

    // Nothing is sent or shown once owner, whose context this is, is gone.
    // stillWorking says at each tick of the typing timer whether claude works.
    PromptStatus(const BotContext &context, QObject *owner, qint64 chatId, std::function<bool()> stillWorking);
    // Stops the typing indicator and the status message's edits.
    ~PromptStatus();
    PromptStatus(const PromptStatus &) = delete;
    PromptStatus &operator=(const PromptStatus &) = delete;

    const qint64 chatId;

    // Shows typing and keeps it up, and sends "Thinking...", awaiting neither.
    // Never fails.
    void open(Typing typing);
    // An activity line for the status message; one that comes before the
    // message is there (the newest of them) is shown once it is.
    void showProgress(const QString &text);
    void stopTyping();
    // The prompt has had its say, or was cancelled: the status message goes,
    // now or when it comes.
    QCoro::Task<> remove();
    // The prompt is over: no more typing or edits; a status message still
    // there stays as it is.
    void end();

    // The bot stops: typing ends at once, and the status message is left for
    // sayStopped(); one that comes later is taken down.
    void markStopped();
    bool isStopped() const { return _stopped; }
    // The "Thinking..." send has ended, sent or failed.
    CompletionSignal thinkingSent() const { return _thinkingSent; }
    // Stops the edits and leaves text in the status message, unless it was removed.
    QCoro::Task<> sayStopped(QString text) const;

private:
    QCoro::Task<> _sendTyping();
    QCoro::Task<> _sendThinking();
    void _startTyping();

    const BotContext &_context;
    QPointer<QObject> _owner;
    std::function<bool()> _stillWorking;
    QPointer<DynamicStatusMessage> _status;
    QString _earlyProgress; // the newest activity line from before the status message
    CompletionSignal _thinkingSent;
    QTimer _typing;
    bool _removed = false;
    bool _ended = false;
    bool _stopped = false;
};
