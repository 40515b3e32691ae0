#pragma once

#include "telegram/BotContext.h"
#include "telegram/BotTexts.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

// Sends claude's answer to a chat: first every local image file it names, as
// photos, then its text cleaned of stray markup and cut into pieces that fit
// Telegram. Each piece is delivered with retries across network failures; a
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
    const BotContext &_context;
};
