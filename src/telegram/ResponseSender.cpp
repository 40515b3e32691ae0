#include "telegram/ResponseSender.h"

#include "async/Async.h"
#include "claude/StreamEventReader.h"
#include "telegram/BotReporter.h"
#include "telegram/ChatSender.h"
#include "telegram/TelegramText.h"

#include <QFileInfo>
#include <QPointer>

ResponseSender::ResponseSender(const BotContext &context, QObject *parent) : QObject(parent), _context(context) {}

QCoro::Task<> ResponseSender::_sendResponse(qint64 chatId, QString text, std::optional<BotTexts::TimedText> lastLine)
{
    QPointer<ResponseSender> self(this);
    const QStringList images = TelegramText::extractImagePaths(text);
    for (const QString &path : images) {
        co_await _sendPhoto(chatId, path);
        if (!self)
            co_return;
    }

    // The token of this bot is the one secret the answer must never carry
    // into the chat, whatever claude read or was told.
    const BotReporter &reporter = *_context.reporter;
    QStringList pieces = TelegramText::splitForTelegram(reporter.redact(TelegramText::stripWrappingAsterisks(text)));
    QList<TgSendOptions> options(pieces.size());
    if (lastLine) {
        const QString gap = QStringLiteral("\n\n");
        if (!pieces.isEmpty() && pieces.last().trimmed().isEmpty()) {
            pieces.last() = lastLine->text;
        } else if (!pieces.isEmpty()
                   && pieces.last().size() + gap.size() + lastLine->text.size() <= TelegramText::maxPieceLength) {
            lastLine->time.offset += pieces.last().size() + gap.size();
            pieces.last() += gap + lastLine->text;
        } else {
            pieces.append(lastLine->text);
            options.append(TgSendOptions());
        }
        options.last().dateTimes = {lastLine->time};
    }
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<QString> failure =
            co_await Async::failureOf(_context.sender->deliver(chatId, pieces.at(i), options.at(i)));
        if (!self)
            co_return;
        if (failure) {
            // Kept where the user can find it: the first line of what was lost.
            const BotReporter &reporter = *_context.reporter;
            reporter.report(QStringLiteral("Error sending response: ") + *failure);
            reporter.report(QStringLiteral("Answer not delivered: ")
                            + TelegramText::truncate(StreamEventReader::_firstLine(text), 100));
            reporter.log(LogLevel::error, QStringLiteral("Answer not delivered: ") + *failure);
            co_return;
        }
    }
}

QCoro::Task<> ResponseSender::_sendPhoto(qint64 chatId, QString path)
{
    const BotReporter &reporter = *_context.reporter;
    if (!QFileInfo(path).isFile()) {
        reporter.report(QStringLiteral("Image file not found: ") + path);
        co_return;
    }
    reporter.report(QStringLiteral("Sending image to Telegram: ") + path);
    QPointer<ResponseSender> self(this);
    const std::optional<QString> failure = co_await Async::failureOf(_context.sender->sendPhoto(chatId, path));
    if (self && failure)
        _context.reporter->report(QStringLiteral("Error sending photo: ") + *failure);
}
