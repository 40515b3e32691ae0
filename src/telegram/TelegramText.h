#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Pure text helpers for what the bot sends to Telegram. Lengths and positions
// are UTF-16 code units, the unit Telegram counts its limits in.
class TelegramText
{
public:
    TelegramText() = delete;

    // The longest piece of an answer the bot sends in one message.
    static constexpr qsizetype maxPieceLength = 4000;

    // The first n units of text, one unit fewer when unit n would be the second
    // half of a surrogate pair, so no cut ever leaves half a character.
    static QString safeLeft(const QString &text, qsizetype n);

    // Cuts text into pieces of at most maxPieceLength units, preferring the last
    // line break, then the last space; the separator and all white space after
    // a cut are dropped. A text that fits is one piece, even when empty.
    static QStringList splitForTelegram(const QString &text);

    // Removes the bold and italic asterisks and the quote markers that Telegram
    // would show literally in plain text.
    static QString stripWrappingAsterisks(const QString &text);

    // Absolute paths of image files named in text that exist now, in order of
    // appearance; a path named twice is listed twice.
    static QStringList extractImagePaths(const QString &text);
    static const QRegularExpression &imagePathRegex();

    // text cut to maxLength units followed by "...", when longer than maxLength.
    static QString truncate(const QString &text, qsizetype maxLength);

    // "5m ago", "3h ago", "2d ago": the age of time at now, rounded down.
    static QString formatAge(const QDateTime &time, const QDateTime &now = QDateTime::currentDateTime());
};
