// The message handler of TelegramBotService: every new message comes here.

#include "telegram/TelegramBotService.h"

#include "telegram/PromptRun.h"
#include "telegram/ScopeExit.h"

#include <exception>

namespace {

// The extension of a file name in lower case with its dot; none for a name
// without a dot or whose only dot starts it.
QString extensionOf(const QString &fileName)
{
    // Cut to the part after the last slash first, so that a dot in a folder name is not taken for
    // an extension: "v1.2/readme" has none.
    const QString name = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QString();
    // Just the last extension counts: "Archive.tar.GZ" has its last dot at index 11 and gives
    // ".gz".
    return name.mid(dot).toLower();
}

// A missing text and an empty one are treated alike; the test of the optional comes first, so an
// unset one is never dereferenced.
QString nonEmpty(const std::optional<QString> &text, const QString &fallback)
{
    return text && !text->isEmpty() ? *text : fallback;
}

} // namespace

QCoro::Task<> TelegramBotService::_handleMessage(TgMessage message)
{
    // Commands reach their own handlers; an unknown one gets no answer.
    if (message.text && message.text->startsWith(QLatin1Char('/')))
        co_return;
    // A message may come without a sender. The empty id is still put to _isUserAllowed, so that
    // the decision is made in one place.
    const std::optional<qint64> senderId = message.from ? std::optional<qint64>(message.from->id) : std::nullopt;
    if (!_isUserAllowed(senderId)) {
        if (message.chat)
            co_await _reply(message.chat->id, refusalText);
        co_return;
    }

    // The service can be deleted while this coroutine waits. self turns null then, which is why it
    // is tested after the waits that are followed by more work on members.
    QPointer<TelegramBotService> self(this);
    // Stays false until _claimProcessing() has succeeded below. Without it, an early return such
    // as the busy reply would clear a claim that another handler holds.
    bool claimed = false;
    const ScopeExit releaseClaim([self, &claimed] {
        if (self && claimed)
            self->_isProcessing = false;
    });
    // Both live outside the try block because C++ allows no co_await inside a catch: the handlers
    // only note the failure, and the reply is sent after them.
    std::optional<qint64> chat;
    std::optional<QString> failure;
    try {
        // From here on the chat and the sender are known to be present; message.from is
        // dereferenced further down without another test.
        if (!message.chat || !senderId)
            co_return;
        const qint64 chatId = message.chat->id;
        chat = chatId;
        if (_updateRequired) {
            co_await _sendUpdateRequiredMessage(chatId);
            co_return;
        }

        // Media: the busy test here only saves a download; their run takes the claim.
        if (!message.photo.isEmpty()) {
            if (_claudeBusy())
                co_await _reply(chatId, busyNotice);
            else
                co_await _handlePhoto(chatId, message);
            co_return;
        }
        if (message.document) {
            const TgDocument &document = *message.document;
            if (_isSupportedDocument(document.fileName)) {
                // A document that belongs to a media group is only collected here, so it is
                // neither tested for a busy claude nor awaited.
                if (message.mediaGroupId)
                    _addToDocumentGroup(chatId, message);
                else if (_claudeBusy())
                    co_await _reply(chatId, busyNotice);
                else
                    co_await _handleDocument(chatId, document, message.caption);
            } else {
                const QString extension =
                    document.fileName ? extensionOf(*document.fileName) : QStringLiteral("unknown");
                co_await _reply(chatId, QStringLiteral("Unsupported file type (") + extension
                                            + QStringLiteral(").\n\nSupported formats: PDF, DOC, DOCX, RTF, MD, "
                                                             "TXT, JSON, IPS, ZIP, MOV, MP4, M4A"));
            }
            co_return;
        }
        if (message.audio) {
            if (_claudeBusy()) {
                co_await _reply(chatId, busyNotice);
                co_return;
            }
            const TgAudio &audio = *message.audio;
            // The file name wins, then the title, then a fixed word: without a file name, the
            // title "Song" gives "Song.m4a" and no title gives "audio.m4a".
            const QString fileName = audio.fileName && !audio.fileName->isEmpty()
                                         ? *audio.fileName
                                         : nonEmpty(audio.title, QStringLiteral("audio")) + QStringLiteral(".m4a");
            co_await _handleAudioFile(chatId, audio.fileId, fileName, message.caption);
            co_return;
        }

        // Text, or the caption of anything else (a video, a voice note).
        const std::optional<QString> text = message.text ? message.text : message.caption;
        if (!text || text->isEmpty())
            co_return;
        QString prompt = *text;

        if (const std::shared_ptr<const TgMessage> quoted = message.replyToMessage) {
            // The quoted text goes before a caption; a quoted message with neither adds no
            // context.
            const QString quotedText = quoted->text ? *quoted->text : quoted->caption.value_or(QString());
            if (!quotedText.isEmpty()) {
                const QString who =
                    quoted->from && quoted->from->isBot ? QStringLiteral("Claude") : QStringLiteral("User");
                // The quote becomes part of the prompt itself. Answering "go on" to the bot's
                // "Done" sends [Replying to Claude: "Done"], an empty line and then "go on".
                prompt = QStringLiteral("[Replying to ") + who + QStringLiteral(": \"") + _truncate(quotedText, 500)
                         + QStringLiteral("\"]\n\n") + prompt;
                _log(LogLevel::info, QStringLiteral("Inline reply to ") + who + QStringLiteral(", added context"));
            }
        }

        const QString name = message.from->username && !message.from->username->isEmpty()
                                 ? *message.from->username
                                 : nonEmpty(message.from->firstName, QStringLiteral("unknown"));
        _report(QStringLiteral("Message from @") + name + QStringLiteral(": \"") + _truncate(prompt, 50)
                + QLatin1Char('"'));
        _log(LogLevel::info, QStringLiteral("Message from @") + name + QStringLiteral(" (user ")
                                 + QString::number(*senderId) + QLatin1Char(')'));
        _log(LogLevel::info, QStringLiteral("Content: \"") + _truncate(prompt, 100) + QLatin1Char('"'));

        // Taken before the run is registered and before the next wait, so no other handler can
        // start a run in between.
        if (!_claimProcessing()) {
            co_await _reply(chatId, busyNotice);
            co_return;
        }
        claimed = true;

        // The last argument marks the run as interactive, which limits /cancel to this chat in
        // _markCancelled().
        const std::shared_ptr<PromptRun> run = _beginRun(chatId, prompt, true);
        // Kept rather than thrown on, so that _finishRun() can first end the typing and the status
        // message.
        std::exception_ptr runFailure;
        try {
            co_await _sender->sendChatAction(chatId, QStringLiteral("typing"));
            if (!self)
                co_return;
            _startTyping(run);
            co_await _showThinking(run);
            if (!self)
                co_return;
            // A choice made in the session picker stays in force for later messages; chats without
            // one talk to their interactive session.
            if (!_selectedSessions.contains(chatId)) {
                co_await _runInteractive(run);
            } else {
                // The run was begun as interactive but is now a one-shot process, which
                // _markCancelled() stops whatever chat asks.
                run->interactive = false;
                co_await _runChosenSession(run, _selectedSessions.value(chatId));
            }
        } catch (...) {
            runFailure = std::current_exception();
        }
        if (!self)
            co_return;
        // Throws runFailure again after the clean-up, which brings it to the catch blocks below
        // and so to the user.
        co_await _finishRun(run, runFailure);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self || !failure)
        co_return;

    _report(QStringLiteral("Error handling message: ") + *failure);
    _logException(*failure, QStringLiteral("TelegramBotService::_handleMessage"));
    if (chat) {
        // A failure to send the failure notice is swallowed: there is nobody left to tell. The
        // claim is released only when the coroutine ends, after this reply.
        try {
            co_await _reply(*chat, failureNotice);
        } catch (...) {
        }
    }
}
