// Replies of TelegramBotService: the answer's images and text pieces, and the
// text helpers the other handlers share.

#include "telegram/TelegramBotService.h"

#include "claude/ClaudeSpawner.h"
#include "telegram/TelegramText.h"

#include <QFileInfo>

namespace {

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

QCoro::Task<> TelegramBotService::_sendResponse(qint64 chatId, QString text)
{
    QPointer<TelegramBotService> self(this);
    const QStringList images = _extractImagePaths(text);
    for (const QString &path : images) {
        co_await _sendPhoto(chatId, path);
        if (!self)
            co_return;
    }

    // The token of this bot is the one secret the answer must never carry
    // into the chat, whatever claude read or was told.
    const QStringList pieces = _splitForTelegram(_redact(_stripWrappingAsterisks(text)));
    for (const QString &piece : pieces) {
        std::optional<QString> failure;
        try {
            co_await _deliver(chatId, piece);
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        if (!self)
            co_return;
        if (failure) {
            // Kept where the user can find it: the first line of what was lost.
            _report(QStringLiteral("Error sending response: ") + *failure);
            _report(QStringLiteral("Answer not delivered: ") + _truncate(ClaudeSpawner::_firstLine(text), 100));
            _log(LogLevel::error, QStringLiteral("Answer not delivered: ") + *failure);
            co_return;
        }
    }
}

QCoro::Task<> TelegramBotService::_sendPhoto(qint64 chatId, QString path)
{
    if (!QFileInfo(path).isFile()) {
        _report(QStringLiteral("Image file not found: ") + path);
        co_return;
    }
    _report(QStringLiteral("Sending image to Telegram: ") + path);
    QPointer<TelegramBotService> self(this);
    std::optional<QString> failure;
    try {
        co_await _sender->sendPhoto(chatId, path);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (self && failure)
        _report(QStringLiteral("Error sending photo: ") + *failure);
}

QStringList TelegramBotService::_splitForTelegram(const QString &text)
{
    return TelegramText::splitForTelegram(text);
}

QString TelegramBotService::_stripWrappingAsterisks(const QString &text)
{
    return TelegramText::stripWrappingAsterisks(text);
}

QStringList TelegramBotService::_extractImagePaths(const QString &text)
{
    return TelegramText::extractImagePaths(text);
}

QString TelegramBotService::_truncate(const QString &text, int maxLength)
{
    return TelegramText::truncate(text, maxLength);
}

QString TelegramBotService::_formatAge(const QDateTime &time)
{
    return TelegramText::formatAge(time);
}
