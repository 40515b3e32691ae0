#include "telegram/UpdateRouter.h"

#include "async/Async.h"
#include "telegram/AnswerDrafts.h"
#include "telegram/ApprovalRequests.h"
#include "telegram/BotReporter.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatSender.h"
#include "telegram/MediaIntake.h"
#include "telegram/MessagePipeline.h"
#include "telegram/TelegramClient.h"
#include "telegram/TelegramText.h"
#include "telegram/UsageLimitHolds.h"

#include <QPointer>

namespace {

QString nonEmpty(const std::optional<QString> &text, const QString &fallback)
{
    return text && !text->isEmpty() ? *text : fallback;
}

// How the activity log names the sender: the username, else the first name.
QString senderName(const TgMessage &message)
{
    return message.from->username && !message.from->username->isEmpty()
               ? *message.from->username
               : nonEmpty(message.from->firstName, QStringLiteral("unknown"));
}

// What a message carrying a file is, for its "Message from" line: the kind,
// the file's name, and the caption; none for a message without one.
std::optional<QString> mediaSummary(const TgMessage &message)
{
    QString summary;
    if (!message.photo.isEmpty())
        summary = QStringLiteral("photo");
    else if (message.document)
        summary = QStringLiteral("document ") + nonEmpty(message.document->fileName, QStringLiteral("(no name)"));
    else if (message.audio)
        summary = QStringLiteral("audio ") + nonEmpty(message.audio->fileName, nonEmpty(message.audio->title, QStringLiteral("(no name)")));
    else
        return std::nullopt;
    if (message.caption && !message.caption->isEmpty())
        summary += QStringLiteral(" \"") + TelegramText::truncate(*message.caption, 50) + QLatin1Char('"');
    return summary;
}

} // namespace

UpdateRouter::UpdateRouter(const BotContext &context, QList<qint64> allowedUserIds, BotCommands &commands,
                           MediaIntake &media, ApprovalRequests &approvals, MessagePipeline &pipeline, QObject *parent)
    : QObject(parent), allowedUserIds(std::move(allowedUserIds)), _context(context), _commands(commands), _media(media),
      _approvals(approvals), _pipeline(pipeline)
{
}

void UpdateRouter::_detach(QCoro::Task<> task, const QString &what) const
{
    Async::startDetached(std::move(task), _context.reporter->failureLogger(what));
}

bool UpdateRouter::_isUserAllowed(std::optional<qint64> userId) const
{
    if (!userId || allowedUserIds.isEmpty())
        return false;
    return allowedUserIds.contains(*userId);
}

QCoro::Task<bool> UpdateRouter::_admit(TgMessage message)
{
    const std::optional<qint64> senderId = message.from ? std::optional<qint64>(message.from->id) : std::nullopt;
    if (_isUserAllowed(senderId))
        co_return true;
    if (message.chat)
        co_await _context.sender->sendMessage(message.chat->id, BotTexts::refusal);
    co_return false;
}

QCoro::Task<std::optional<qint64>> UpdateRouter::_admit(TgCallbackQuery query)
{
    // A press on a message of no known chat is not answered at all.
    if (!query.message || !query.message->chat)
        co_return std::nullopt;
    if (_isUserAllowed(query.from.id))
        co_return query.message->chat->id;
    co_await _context.sender->answerCallbackQuery(query.id, BotTexts::buttonRefusal);
    co_return std::nullopt;
}

void UpdateRouter::_setupHandlers(TelegramClient *client)
{
    if (!client)
        return;
    QPointer<UpdateRouter> self(this);
    // Every update passes _admit first: no handler behind it sees a stranger's.
    const auto command = [client, self](const QString &name, CommandHandler handler) {
        client->onCommand(name, [self, name, handler](const TgMessage &message) {
            if (self)
                self->_detach(self->_handleCommand(message, handler), QStringLiteral("Command /") + name);
        });
    };
    command(QStringLiteral("start"), &BotCommands::_handleStartCommand);
    command(QStringLiteral("status"), &BotCommands::_handleStatusCommand);
    command(QStringLiteral("cancel"), &BotCommands::_handleCancelCommand);
    command(QStringLiteral("context"), &BotCommands::_handleContextCommand);
    command(QStringLiteral("session"), &BotCommands::_handleSessionCommand);
    command(QStringLiteral("stub"), &BotCommands::_handleStubCommand);
    command(QStringLiteral("prune"), &BotCommands::_handlePruneCommand);
    command(QStringLiteral("help"), &BotCommands::_handleHelpCommand);
    client->onMessage([self](const TgMessage &message) {
        if (self)
            self->_detach(self->_handleMessage(message), QStringLiteral("Message handler"));
    });
    client->onCallbackQuery([self](const TgCallbackQuery &query) {
        if (self)
            self->_detach(self->_handleCallbackQuery(query), QStringLiteral("Button handler"));
    });
    client->onGenerationStopped([self](const TgGenerationStopped &stopped) {
        if (self)
            self->_detach(self->_handleGenerationStopped(stopped), QStringLiteral("Stop handler"));
    });
}

QCoro::Task<> UpdateRouter::_handleCommand(TgMessage message, CommandHandler handler)
{
    QPointer<UpdateRouter> self(this);
    const bool admitted = co_await _admit(message);
    if (admitted && self)
        co_await (_commands.*handler)(std::move(message));
}

QCoro::Task<> UpdateRouter::_handleCallbackQuery(TgCallbackQuery query)
{
    QPointer<UpdateRouter> self(this);
    const std::optional<qint64> chatId = co_await _admit(query);
    if (chatId && self)
        co_await _commands._handleCallbackQuery(*chatId, std::move(query));
}

QCoro::Task<> UpdateRouter::_handleGenerationStopped(TgGenerationStopped stopped)
{
    // The update names no sender: a private chat's ID is its user's.
    if (stopped.chat.type != QLatin1String("private") || !_isUserAllowed(stopped.chat.id))
        co_return;
    co_await _commands._handleGenerationStopped(std::move(stopped));
}

QCoro::Task<> UpdateRouter::_handleMessage(TgMessage message)
{
    // Commands reach their own handlers; an unknown one gets no answer.
    if (message.text && message.text->startsWith(QLatin1Char('/')))
        co_return;
    QPointer<UpdateRouter> self(this);
    const bool admitted = co_await _admit(message);
    if (!admitted || !self || !message.chat)
        co_return;
    const qint64 chatId = message.chat->id;
    _pipeline.drafts().noteChat(*message.chat);

    std::optional<QString> prompt;
    std::optional<QString> answer;
    const std::optional<QString> failure = co_await Async::failureOf([](QPointer<UpdateRouter> self, qint64 chatId,
                                                                        TgMessage message, std::optional<QString> *prompt,
                                                                        std::optional<QString> *answer)
                                                                         -> QCoro::Task<> {
        const QString name = senderName(message);
        if (self->_updateRequired) {
            // Not handled, and the log says so: the gate is why nothing ran.
            const QString blocked = QStringLiteral("Message from @") + name + QStringLiteral(" not handled: update required");
            self->_context.reporter->report(blocked);
            self->_context.reporter->log(LogLevel::info, blocked);
            co_await self->_sendUpdateRequiredMessage(chatId);
            co_return;
        }
        // A new message takes the place of the one held for the usage limit.
        if (self->_pipeline.holds().drop(chatId)) {
            co_await self->_context.sender->deliver(chatId, BotTexts::limitHoldDropped);
            if (!self)
                co_return;
        }
        // A photo, document or audio file comes from someone as a text does.
        if (const std::optional<QString> summary = mediaSummary(message)) {
            self->_context.reporter->report(QStringLiteral("Message from @") + name + QStringLiteral(": ") + *summary);
            self->_context.reporter->log(LogLevel::info, QStringLiteral("Message from @") + name + QStringLiteral(" (user ")
                                                    + QString::number(message.from->id) + QLatin1Char(')'));
        }
        const bool media = co_await self->_media.handle(chatId, message);
        if (media)
            co_return;

        // Text, or the caption of anything else (a video, a voice note).
        const std::optional<QString> text = message.text ? message.text : message.caption;
        if (!self || !text || text->isEmpty())
            co_return;
        // Claude waits for an answer: written as a prompt, the text would be
        // folded into the waiting turn. It answers the request instead.
        if (self->_approvals.hasPending(chatId)) {
            *answer = *text;
            co_return;
        }
        QString result = *text;
        if (const std::shared_ptr<const TgMessage> quoted = message.replyToMessage) {
            const QString quotedText = quoted->text ? *quoted->text : quoted->caption.value_or(QString());
            if (!quotedText.isEmpty()) {
                const QString who = quoted->from && quoted->from->isBot ? QStringLiteral("Claude") : QStringLiteral("User");
                result = QStringLiteral("[Replying to ") + who + QStringLiteral(": \"")
                         + TelegramText::truncate(quotedText, 500) + QStringLiteral("\"]\n\n") + result;
                self->_context.reporter->log(LogLevel::info, QStringLiteral("Inline reply to ") + who + QStringLiteral(", added context"));
            }
        }
        self->_context.reporter->report(QStringLiteral("Message from @") + name + QStringLiteral(": \"")
                               + TelegramText::truncate(result, 50) + QLatin1Char('"'));
        self->_context.reporter->log(LogLevel::info, QStringLiteral("Message from @") + name + QStringLiteral(" (user ")
                                                + QString::number(message.from->id) + QLatin1Char(')'));
        self->_context.reporter->log(LogLevel::info, QStringLiteral("Content: \"") + TelegramText::truncate(result, 100)
                                                + QLatin1Char('"'));
        *prompt = result;
    }(self, chatId, message, &prompt, &answer));
    if (!self)
        co_return;
    if (failure)
        co_await _pipeline.reportFailure(chatId, *failure, QStringLiteral("TelegramBotService::_handleMessage"));
    else if (answer)
        co_await _approvals.handleText(chatId, *answer);
    else if (prompt)
        co_await _pipeline.handleText(chatId, *prompt);
}

QCoro::Task<> UpdateRouter::_sendUpdateRequiredMessage(qint64 chatId)
{
    TgSendOptions options;
    options.parseMode = QStringLiteral("Markdown");
    const BotEnvironment &environment = _context.environment;
    QString address = environment.downloadPageUrl.trimmed();
    if (address.isEmpty() && environment.answeredDownloadUrl)
        address = environment.answeredDownloadUrl().trimmed();
    co_await _context.sender->sendMessage(chatId, BotTexts::updateRequired(address), options);
}
