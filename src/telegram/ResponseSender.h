#pragma once

#include "telegram/AnswerOutbox.h"
#include "telegram/BotContext.h"
#include "telegram/BotTexts.h"
#include "telegram/FormattedText.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

// Sends claude's answer to a chat: first every local image file it names, as
// photos, then its text cleaned of stray markup and cut into pieces that fit
// Telegram; with formatted answers on, its Markdown becomes message entities
// that the cutting keeps whole (a code block cut in two is code in both
// pieces), and a piece whose entities the server refuses goes again plain.
// The pieces are written to the bot's outbox before the first is
// sent, and each is marked done once Telegram confirms it. Each piece is
// delivered with retries across network failures; a piece that still cannot
// be delivered stops the rest and is reported, with the answer's first line
// kept in the activity log; unless Telegram refused it, it stays in the outbox,
// to go out when the network returns or at the bot's next start. A last line
// (one that names a time) ends the last piece, or comes on its own when it
// does not fit.
class ResponseSender : public QObject
{
    Q_OBJECT
public:
    ResponseSender(const BotContext &context, QObject *parent = nullptr);

    QCoro::Task<> _sendResponse(qint64 chatId, QString text,
                                std::optional<BotTexts::TimedText> lastLine = std::nullopt);
    QCoro::Task<> _sendPhoto(qint64 chatId, QString path);

    // Pieces left in the outbox (by an earlier run, or stranded by an outage),
    // oldest first, each answer after the "Delivered late" line. Stops at the
    // first piece that cannot be delivered; it and the rest stay stranded.
    QCoro::Task<> deliverLeftOver(QList<AnswerOutbox::Piece> pieces);

private:
    QList<FormattedText> _pieces(const QString &text) const;
    // The pieces of one answer in order; false when one was not delivered.
    QCoro::Task<bool> _deliverPieces(QList<AnswerOutbox::Piece> pieces, bool late);

    const BotContext &_context;
};
