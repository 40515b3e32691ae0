#pragma once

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
// Each piece is delivered with retries across network failures; a
// piece that still cannot be delivered stops the rest and is reported, with
// the answer's first line kept in the activity log. A last line (one that
// names a time) ends the last piece, or comes on its own when it does not fit.
class ResponseSender : public QObject
{
    Q_OBJECT
public:
    ResponseSender(const BotContext &context, QObject *parent = nullptr);

    QCoro::Task<> _sendResponse(qint64 chatId, QString text,
                                std::optional<BotTexts::TimedText> lastLine = std::nullopt);
    QCoro::Task<> _sendPhoto(qint64 chatId, QString path);

private:
    QList<FormattedText> _pieces(const QString &text) const;
    // The failure that lost the piece, or none.
    QCoro::Task<std::optional<QString>> _deliverPiece(qint64 chatId, QString text, TgSendOptions options);

    const BotContext &_context;
};
