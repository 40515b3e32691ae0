#include "telegram/TelegramText.h"

#include "telegram/FormattedText.h"

#include <QFileInfo>
#include <QUrl>

QString TelegramText::safeLeft(const QString &text, qsizetype n)
{
    if (n <= 0)
        return QString();
    if (n >= text.size())
        return text;
    if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate())
        --n;
    return text.left(n);
}

QStringList TelegramText::splitForTelegram(const QString &text)
{
    // One rule of cutting, whether the text carries entities or not.
    QStringList pieces;
    for (const FormattedText &piece : FormattedText{text, {}}.splitForTelegram())
        pieces.append(piece.text);
    return pieces;
}

QString TelegramText::stripWrappingAsterisks(const QString &text)
{
    static const QRegularExpression bold(QStringLiteral("\\*\\*([^*\\n]+?)\\*\\*"));
    static const QRegularExpression emphasis(QStringLiteral("(?<!\\*)\\*([^*\\n]+?)\\*(?!\\*)"));
    static const QRegularExpression quoteMarker(QStringLiteral("^>\\s?"),
                                                QRegularExpression::MultilineOption
                                                    | QRegularExpression::UseUnicodePropertiesOption);
    QString result = text;
    result.replace(bold, QStringLiteral("\\1"));
    result.replace(emphasis, QStringLiteral("\\1"));
    result.remove(quoteMarker);
    return result;
}

const QRegularExpression &TelegramText::imagePathRegex()
{
    static const QRegularExpression regex(
        QStringLiteral("(/[^\\s\\n\\r\\\"<>|*?]+\\.(?:png|jpg|jpeg|gif|webp|bmp|tiff))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return regex;
}

QStringList TelegramText::extractImagePaths(const QString &text)
{
    QStringList paths;
    auto matches = imagePathRegex().globalMatch(text);
    while (matches.hasNext()) {
        const QString path = matches.next().captured(1);
        if (QFileInfo(path).isFile())
            paths.append(path);
    }
    return paths;
}

QString TelegramText::truncate(const QString &text, qsizetype maxLength)
{
    if (text.size() <= maxLength)
        return text;
    return safeLeft(text, maxLength) + QStringLiteral("...");
}

QString TelegramText::formatAge(const QDateTime &time, const QDateTime &now)
{
    // A time slightly ahead of the clock (a file touched by another machine)
    // counts as just now rather than as a negative age.
    const qint64 minutes = std::max<qint64>(0, time.msecsTo(now) / 60000);
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral("m ago");
    const qint64 hours = minutes / 60;
    if (hours > 23)
        return QString::number(hours / 24) + QStringLiteral("d ago");
    return QString::number(hours) + QStringLiteral("h ago");
}

QString TelegramText::redactToken(const QString &text, const QString &token)
{
    if (token.isEmpty())
        return text;
    QString result = text;
    result.replace(token, QStringLiteral("<bot-token>"));
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(token));
    if (encoded != token)
        result.replace(encoded, QStringLiteral("<bot-token>"), Qt::CaseInsensitive);
    return result;
}
