#include "telegram/ResponseSender.h"

#include "async/Async.h"
#include "claude/StreamEventReader.h"
#include "telegram/BotReporter.h"
#include "telegram/ChatSender.h"
#include "telegram/MarkdownEntities.h"
#include "telegram/TelegramText.h"

#include <QDateTime>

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

    QStringList texts;
    QList<TgSendOptions> options;
    for (const FormattedText &piece : _pieces(text)) {
        texts.append(piece.text);
        options.append(TgSendOptions());
        options.last().entities = piece.entities;
    }
    if (lastLine) {
        const QString gap = QStringLiteral("\n\n");
        if (!texts.isEmpty() && texts.last().trimmed().isEmpty()) {
            texts.last() = lastLine->text;
            options.last().entities.clear();
        } else if (!texts.isEmpty()
                   && texts.last().size() + gap.size() + lastLine->text.size() <= TelegramText::maxPieceLength) {
            lastLine->time.offset += texts.last().size() + gap.size();
            texts.last() += gap + lastLine->text;
        } else {
            texts.append(lastLine->text);
            options.append(TgSendOptions());
        }
        options.last().entities.append(lastLine->time);
    }
    const QDateTime readyAt = QDateTime::currentDateTime();
    QList<AnswerOutbox::Piece> pieces;
    if (_context.outbox) {
        pieces = _context.outbox->record(chatId, texts, readyAt);
    } else {
        for (const QString &piece : texts)
            pieces.append(AnswerOutbox::Piece{0, 0, chatId, readyAt, piece, {}});
    }
    for (qsizetype i = 0; i < pieces.size(); ++i)
        pieces[i].options = options.at(i);
    const bool delivered = co_await _deliverPieces(pieces, false);
    if (self && !delivered) {
        // Kept where the user can find it: the first line of what was lost.
        _context.reporter->report(QStringLiteral("Answer not delivered: ")
                                  + TelegramText::truncate(StreamEventReader::_firstLine(text), 100));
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

QCoro::Task<bool> ResponseSender::_deliverPieces(QList<AnswerOutbox::Piece> pieces, bool late)
{
    QPointer<ResponseSender> self(this);
    auto lateness = std::make_shared<ChatSender::Lateness>();
    if (!pieces.isEmpty())
        lateness->readyAt = pieces.first().readyAt;
    lateness->late = late;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const AnswerOutbox::Piece &piece = pieces[i];
        std::optional<TelegramError> failure;
        TgSendOptions options = piece.options;
        for (int attempt = 0; attempt < 2; ++attempt) {
            failure.reset();
            try {
                co_await _context.sender->deliver(piece.chatId, piece.text, options, lateness);
            } catch (const TelegramError &error) {
                failure = error;
            } catch (...) {
                failure = TelegramError(Async::currentErrorText());
            }
            if (!self)
                co_return false;
            // Entities the server will not take must not cost the answer:
            // the same text again, plain.
            const bool formatted = !options.entities.isEmpty();
            if (!failure || failure->errorCode() != 400 || !formatted)
                break;
            _context.reporter->log(LogLevel::warn, QStringLiteral("Formatting refused, sent plain: ") + failure->text());
            options.entities.clear();
        }
        const BotReporter &reporter = *_context.reporter;
        if (!failure) {
            if (_context.outbox)
                _context.outbox->markDone(piece.id);
            continue;
        }
        reporter.report(QStringLiteral("Error sending response: ") + failure->text());
        // A refusal would only come again; anything else waits in the outbox.
        const bool kept = _context.outbox && piece.id != 0 && ChatSender::isWorthRetrying(*failure);
        if (kept)
            _context.outbox->strand(pieces.mid(i));
        else if (_context.outbox)
            _context.outbox->markDone(piece.id);
        reporter.log(LogLevel::error, QStringLiteral("Answer not delivered: ") + failure->text()
                                          + (kept ? QStringLiteral(" (kept in the outbox until the network returns)") : QString()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> ResponseSender::deliverLeftOver(QList<AnswerOutbox::Piece> pieces)
{
    QPointer<ResponseSender> self(this);
    qsizetype start = 0;
    while (start < pieces.size()) {
        qsizetype end = start + 1;
        while (end < pieces.size() && pieces[end].answerId == pieces[start].answerId)
            ++end;
        const bool delivered = co_await _deliverPieces(pieces.mid(start, end - start), true);
        if (!self)
            co_return;
        if (!delivered) {
            // Oldest first: the later answers wait with the one that failed.
            if (_context.outbox)
                _context.outbox->strand(pieces.mid(end));
            co_return;
        }
        start = end;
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
