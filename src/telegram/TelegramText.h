#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Pure text helpers for what the bot sends to Telegram and writes to its
// logs. Lengths and positions are UTF-16 code units, the unit Telegram counts
// its limits in.
namespace TelegramText {

// The longest piece of an answer the bot sends in one message.
inline constexpr qsizetype maxPieceLength = 4000;

// The first n units of text, one unit fewer when unit n would be the second
// half of a surrogate pair, so no cut ever leaves half a character.
QString safeLeft(const QString &text, qsizetype n);

// Cuts text into pieces of at most maxPieceLength units, preferring the last
// line break, then the last space; the separator and all white space after
// a cut are dropped. A text that fits is one piece, even when empty.
QStringList splitForTelegram(const QString &text);

// Removes the bold and italic asterisks and the quote markers that Telegram
// would show literally in plain text.
QString stripWrappingAsterisks(const QString &text);

// Absolute paths of image files named in text that exist now, in order of
// appearance; a path named twice is listed twice.
QStringList extractImagePaths(const QString &text);
const QRegularExpression &imagePathRegex();

// text cut to maxLength units followed by "...", when longer than maxLength.
QString truncate(const QString &text, qsizetype maxLength);

// "5m ago", "3h ago", "2d ago": the age of time at now, rounded down.
QString formatAge(const QDateTime &time, const QDateTime &now = QDateTime::currentDateTime());

// text with every occurrence of the bot token, plain or percent-encoded (as
// it stands in a URL), replaced by "<bot-token>".
QString redactToken(const QString &text, const QString &token);

} // namespace TelegramText
