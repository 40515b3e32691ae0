#pragma once

#include "telegram/TelegramTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The pieces of answers that Telegram has not confirmed yet, kept in a file of
// the project (one JSON line per piece, then a line for each piece confirmed),
// so that an answer waiting for the network survives a quit, a crash or a
// reboot and goes out at the bot's next start.
//
// A piece is written with one write(2) before it is first sent, so a killed
// process keeps it; it reaches the disk (fsync) only after a send failed, so
// the answer's way never waits on a disk while the network works. The file is
// read as untrusted input: at most maxFileBytes, lines that cannot be read
// (a torn last line among them) passed over.
class AnswerOutbox
{
public:
    static constexpr qint64 maxFileBytes = 10 * 1024 * 1024;
    static constexpr std::chrono::hours maxAge{24};
    static inline const QString fileName = QStringLiteral("outbox.jsonl");

    struct Piece
    {
        qint64 id = 0;       // 0: not kept (no file, or the file is full)
        qint64 answerId = 0; // the id of the answer's first piece
        qint64 chatId = 0;
        QDateTime readyAt;   // when the answer was ready
        QString text;
        // How it is sent (its time entities); kept in memory only: a piece
        // left for the next start goes as plain text.
        TgSendOptions options;
    };

    // folder: the project's data folder ("" keeps nothing). log: where the
    // outbox says what it dropped or could not write.
    AnswerOutbox(QString folder, std::function<void(const QString &)> warn);
    ~AnswerOutbox();
    AnswerOutbox(const AnswerOutbox &) = delete;
    AnswerOutbox &operator=(const AnswerOutbox &) = delete;

    QString path() const { return _path; }

    // What an earlier run left undelivered, oldest first; pieces older than
    // maxAge are dropped (and logged). The file is rewritten to hold only these.
    QList<Piece> takeLeftOver(const QDateTime &now = QDateTime::currentDateTimeUtc());
    // Writes the pieces of one answer at once, before their first send.
    QList<Piece> record(qint64 chatId, const QStringList &texts, const QDateTime &readyAt);
    // Telegram confirmed the piece, or refused it for good.
    void markDone(qint64 id);
    // Everything written so far reaches the disk: called when a send failed.
    void sync();
    bool hasPending() const { return !_pending.isEmpty(); }

    // Pieces whose delivery gave up while the bot runs (the network stayed
    // away past the answer's limit): kept until the network returns.
    void strand(const QList<Piece> &pieces);
    // The stranded pieces still waiting, oldest first; they are no longer
    // stranded (their delivery is under way again).
    QList<Piece> takeStranded();

private:
    bool _open();
    bool _append(const QByteArray &bytes);
    // Rewrites the file with the pending pieces only.
    bool _compact();

    QString _folder;
    QString _path;
    std::function<void(const QString &)> _warn;
    QFile _file;
    QMap<qint64, QByteArray> _pending; // id -> its line, in the order written
    QMap<qint64, Piece> _stranded;
    qint64 _lastId = 0;
    bool _unsynced = false;
};
