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

QCoro::Task<> ResponseSender::_sendResponse(qint64 chatId, QString text, std::optional<BotTexts::TimedText> lastLine)
{
    QPointer<ResponseSender> self(this);
    const QStringList images = TelegramText::extractImagePaths(text);
    for (const QString &path : images) {
        co_await _sendPhoto(chatId, path);
        if (!self)
            co_return;
    }

    QList<FormattedText> pieces = _pieces(text);
    QList<TgSendOptions> options(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i)
        options[i].entities = pieces.at(i).entities;
    if (lastLine) {
        const QString gap = QStringLiteral("\n\n");
        if (!pieces.isEmpty() && pieces.last().text.trimmed().isEmpty()) {
            pieces.last() = FormattedText{lastLine->text, {}};
            options.last().entities.clear();
        } else if (!pieces.isEmpty()
                   && pieces.last().text.size() + gap.size() + lastLine->text.size() <= TelegramText::maxPieceLength) {
            lastLine->time.offset += pieces.last().text.size() + gap.size();
            pieces.last().text += gap + lastLine->text;
        } else {
            pieces.append(FormattedText{lastLine->text, {}});
            options.append(TgSendOptions());
        }
        options.last().dateTimes = {lastLine->time};
    }
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<QString> failure = co_await _deliverPiece(chatId, pieces.at(i).text, options.at(i));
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

QCoro::Task<std::optional<QString>> ResponseSender::_deliverPiece(qint64 chatId, QString text, TgSendOptions options)
{
    QPointer<ResponseSender> self(this);
    std::optional<QString> failure;
    bool refused = false;
    try {
        co_await _context.sender->deliver(chatId, text, options);
    } catch (const TelegramError &error) {
        failure = error.text();
        refused = error.errorCode() == 400;
    } catch (...) {
        failure = Async::currentErrorText();
    }
    const bool formatted = !options.entities.isEmpty() || !options.dateTimes.isEmpty();
    if (!failure || !refused || !formatted || !self)
        co_return failure;
    // Entities the server will not take must not cost the answer: the same
    // text again, plain.
    _context.reporter->log(LogLevel::warn, QStringLiteral("Formatting refused, sent plain: ") + *failure);
    options.entities.clear();
    options.dateTimes.clear();
    const std::optional<QString> plainFailure = co_await Async::failureOf(_context.sender->deliver(chatId, text, options));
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
