#pragma once

#include "telegram/BotContext.h"
#include "telegram/LimitHoldFile.h"
#include "telegram/TelegramTypes.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// The prompts that hit claude's usage limit, one bot's. The limit notice
// offers a button; its press holds the prompt, one per chat, to be sent again
// a while (limitResumeDelay) after the limit resets. /cancel or a new message
// drops the hold. Holds are kept in the bot's file (LimitHoldFile), so that
// they outlast a restart of the bot or the application; the offers under the
// notices are not, and a press on one from before a restart is told so.
class UsageLimitHolds : public QObject
{
    Q_OBJECT
public:
    // filePath "": holds live in memory only.
    UsageLimitHolds(const BotContext &context, QString filePath, QObject *parent = nullptr);

    // Runs a hold that is due: true when it started, false when the bot is
    // busy (it is tried again after limitBusyRetry).
    std::function<bool(const LimitHold &hold)> onDue;

    // The button data of a new offer to hold prompt until resetsAt.
    QString offer(qint64 chatId, const QString &prompt, bool media, qint64 resetsAt);
    static bool isButtonData(const QString &data);
    // A press by the allowed user on a notice's button in chatId.
    QCoro::Task<> handleButton(qint64 chatId, TgCallbackQuery query);

    bool isHeld(qint64 chatId) const;
    // Drops the chat's hold; false when it had none.
    bool drop(qint64 chatId);

    // Reads the file and waits for the holds in it; stop() only stops waiting.
    void start();
    void stop();

    const QString filePath;

private:
    struct Offer
    {
        qint64 chatId = 0;
        QString prompt;
        bool media = false;
        qint64 resetsAt = 0;
        bool pressed = false; // its hold was made: a second press makes no other
    };

    void _save();
    // Waits for the next hold due, at most a minute at a time: the wall clock
    // decides, so a computer that slept runs what fell due meanwhile.
    void _arm();
    void _runDue();

    const BotContext &_context;
    QHash<QString, Offer> _offers; // by key
    QList<QString> _offerOrder;    // oldest first
    quint64 _lastKey = 0;
    QList<LimitHold> _holds;
    QTimer _timer;
    bool _running = false;
};
