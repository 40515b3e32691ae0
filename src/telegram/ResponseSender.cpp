#include "telegram/ResponseSender.h"

#include "async/Async.h"
#include "claude/StreamEventReader.h"
#include "telegram/BotReporter.h"
#include "telegram/ChatSender.h"
#include "telegram/MarkdownEntities.h"
#include "telegram/TelegramText.h"

#include <QFileInfo>
#include <QPointer>

ResponseSender::ResponseSender(const BotContext &context, QObject *parent) : QObject(parent), _context(context) {}

QCoro::Task<> ResponseSender::_sendResponse(qint64 chatId, QString text)
{
    QPointer<ResponseSender> self(this);
    const QStringList images = TelegramText::extractImagePaths(text);
    for (const QString &path : images) {
        co_await _sendPhoto(chatId, path);
        if (!self)
            co_return;
    }

    const QList<FormattedText> pieces = _pieces(text);
    for (const FormattedText &piece : pieces) {
        const std::optional<QString> failure = co_await _deliverPiece(chatId, piece);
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

QList<FormattedText> ResponseSender::_pieces(const QString &text) const
{
    // The token of this bot is the one secret the answer must never carry
    // into the chat, whatever claude read or was told.
    const BotReporter &reporter = *_context.reporter;
    const BotEnvironment &environment = _context.environment;
    if (environment.formattedAnswers && environment.formattedAnswers()) {
        const FormattedText formatted = MarkdownEntities::fromMarkdown(reporter.redact(text));
        // Taking the markup out could join a token cut by it: then plain.
        if (reporter.redact(formatted.text) == formatted.text)
            return formatted.splitForTelegram();
    }
    QList<FormattedText> pieces;
    for (const QString &piece :
         TelegramText::splitForTelegram(reporter.redact(TelegramText::stripWrappingAsterisks(text))))
        pieces.append(FormattedText{piece, {}});
    return pieces;
}

QCoro::Task<std::optional<QString>> ResponseSender::_deliverPiece(qint64 chatId, FormattedText piece)
{
    QPointer<ResponseSender> self(this);
    TgSendOptions options;
    options.entities = piece.entities;
    std::optional<QString> failure;
    bool refused = false;
    try {
        co_await _context.sender->deliver(chatId, piece.text, options);
    } catch (const TelegramError &error) {
        failure = error.text();
        refused = error.errorCode() == 400;
    } catch (...) {
        failure = Async::currentErrorText();
    }
    if (!failure || !refused || piece.entities.isEmpty() || !self)
        co_return failure;
    // Formatting the server will not take must not cost the answer: the
    // same text again, plain.
    _context.reporter->log(LogLevel::warn, QStringLiteral("Formatting refused, sent plain: ") + *failure);
    const std::optional<QString> plainFailure = co_await Async::failureOf(_context.sender->deliver(chatId, piece.text));
    co_return plainFailure;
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
