#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class ChatSender;

// The one live status message of a prompt in work: after "Thinking..." was
// sent it steps through reassuring phrases, and once the run reports what it is
// doing it shows the newest activity instead, edited at most once per throttle
// period. cancel() leaves the message as it is; deleteMessage() removes it.
class DynamicStatusMessage : public QObject
{
    Q_OBJECT
public:
    // phraseInterval: period of the phrase update. The schedule's thresholds
    // scale with it, so a shortened interval runs the whole schedule faster.
    // activityThrottle: the shortest time between two edits once an activity shows.
    // Edits and the deletion go through sender, so they reach the chat also
    // after the bot's client was replaced.
    DynamicStatusMessage(ChatSender *sender, qint64 chatId, qint64 messageId,
                         std::chrono::milliseconds phraseInterval = std::chrono::seconds(5),
                         std::chrono::milliseconds activityThrottle = std::chrono::seconds(3),
                         QObject *parent = nullptr);

    const qint64 chatId;
    const qint64 messageId;
    const QPointer<ChatSender> sender;

    // Shows text (an activity line) now, or at the end of the throttle period.
    void updateProgress(QString text);
    // Stops all further edits and leaves the message as it is.
    void cancel();
    // Stops all further edits and deletes the message; a failed delete is ignored.
    QCoro::Task<> deleteMessage();
    // Stops all further edits and leaves text in the message; a failed edit is ignored.
    QCoro::Task<> finish(QString text);

    // True once deleteMessage() was called: the message is gone (or meant to be).
    bool isDeleted() const { return _deleted; }
    bool isStopped() const { return _stopped; }

    // The phrase for a number of whole seconds since the message was sent, in
    // the product's timing (phrase interval of 5 seconds).
    static QString phraseAt(qint64 elapsedSeconds);
    static QString activityPrefix();

private:
    void _startUpdating();
    QCoro::Task<> _updateMessage();
    QCoro::Task<> _flushProgress();
    QCoro::Task<> _edit(QString text);
    qint64 _elapsedScheduleSeconds() const;

    const std::chrono::milliseconds _phraseInterval;
    const std::chrono::milliseconds _activityThrottle;
    QElapsedTimer _startTime;
    QTimer _updateTimer;
    bool _stopped = false;
    bool _deleted = false;
    QString _lastText;
    QElapsedTimer _lastEditAt;
    std::optional<QString> _pendingProgress;
    QTimer _progressTimer;
    bool _hasProgress = false;
};
