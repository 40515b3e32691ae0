// The bot's slash commands and the button handler of TelegramBotService.

#include "telegram/TelegramBotService.h"

#include "claude/ClaudeSpawner.h"
#include "claude/InteractiveClaudeSession.h"

#include <QRegularExpression>

#include <limits>

namespace {

// Picks the name for a report line: username first, then first name, then the caller's fallback.
// An empty username counts as missing, so username "" with first name "Ann" gives "Ann".
QString senderName(const TgMessage &message, const QString &fallback)
{
    if (!message.from)
        return fallback;
    if (message.from->username && !message.from->username->isEmpty())
        return *message.from->username;
    if (!message.from->firstName.isEmpty())
        return message.from->firstName;
    return fallback;
}

// A session ID shorter than eight characters comes back whole. The "..." after it is added by the
// callers.
QString shortSessionId(const QString &sessionId)
{
    return sessionId.left(8);
}

// Counts in units of 1024 * 1024 bytes with one decimal, so 1572864 gives "1.5". /stub and /prune
// round the sizes before and after and their difference separately, so the saved figure can differ
// slightly from the two beside it: 1.04 and 0.96 both show as "1.0", their difference of 0.08 as
// "0.1".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// The gate that the command handlers await first. On refusal it sends the answer itself, if there
// is a chat to answer in, so a caller just returns on false. The allowed path awaits nothing,
// which is why callers go on to use members without testing whether the service still exists;
// after the refused path, which may suspend, they touch no member.
QCoro::Task<bool> TelegramBotService::_checkCommandSender(TgMessage message)
{
    // A message without a sender is passed on as nullopt, not dropped, so _isUserAllowed decides
    // that case as well.
    const std::optional<qint64> userId = message.from ? std::optional<qint64>(message.from->id) : std::nullopt;
    if (_isUserAllowed(userId))
        co_return true;
    if (message.chat)
        co_await _reply(message.chat->id, refusalText);
    co_return false;
}

// Written in Telegram's Markdown: asterisks, backticks and the link brackets are markup, so
// _handleStartCommand has to send it with that parse mode. Keep the marks paired when editing,
// since Telegram rejects a message whose entities do not close.
QString TelegramBotService::_welcomeText() const
{
    QString text = QStringLiteral(
        "🚀 *Welcome to Pendrel Vost!*\n\n"
        "I'm your personal coding assistant, powered by Claude Code running on your computer.\n\n"
        "*Quick tips to get started:*\n"
        "• Send me any coding task and I'll execute it in your project\n"
        "• Use clear, specific instructions for best results\n"
        "• I work best with version control (git) so you can review changes\n\n"
        "💡 *Pro tip:* When you code without me in this folder, use `claude -c` in your terminal for best "
        "continuity. This continues the same session so Claude remembers our previous work.\n\n"
        "*Try something like:*\n"
        "• \"Fix the TypeScript errors in src/\"\n"
        "• \"Add input validation to the login form\"\n"
        "• \"Run the tests and fix any failures\"\n\n"
        "*To cancel a command:*\n"
        "• \"/cancel\"\n\n");
    // Without an address a link would point nowhere; say so instead of
    // making one up.
    if (_environment.helpPageUrl.isEmpty())
        text += QStringLiteral("📖 Help & Guides: the help page address is not configured in this build.");
    else
        text += QStringLiteral("📖 [Help & Guides](") + _environment.helpPageUrl + QStringLiteral(")");
    text += QStringLiteral("\n\nHappy coding! 💻");
    return text;
}

// The 50 KB named here repeats the fallback returned by _stubThresholdKb; change both together.
QString TelegramBotService::_helpText()
{
    return QStringLiteral("Commands:\n"
                          "/start - Welcome message\n"
                          "/status - Show bot status\n"
                          "/context - Show context size\n"
                          "/session - Show current session\n"
                          "/session clear - Reset to auto\n"
                          "/stub [KB] - Strip large attachments from session (default 50 KB)\n"
                          "/prune - Drop dead thinking signatures + dedupe edits (keeps history)\n"
                          "/cancel - Cancel current operation\n"
                          "/help - Show this help");
}

// Reads the second word of the message as a size in KB and ignores what follows it. "/stub 200"
// gives 200; "/stub", "/stub 0", "/stub -5", "/stub 20KB" and a number too big for 64 bits all
// give 50.
qint64 TelegramBotService::_stubThresholdKb(const std::optional<QString> &text)
{
    // Static, so the pattern is built on the first call and reused afterwards.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList words = text.value_or(QString()).trimmed().split(whiteSpace, Qt::SkipEmptyParts);
    // The first word is the command itself, so a size needs at least two words.
    if (words.size() >= 2) {
        bool ok = false;
        const qint64 value = words[1].toLongLong(&ok);
        if (ok && value >= 1)
            return value;
    }
    return 50;
}

// Returns what follows the first space, trimmed. "/session  clear " splits into "/session", "",
// "clear" and "", and comes out as "clear".
QString TelegramBotService::_sessionArgument(const std::optional<QString> &text)
{
    if (!text)
        return QString();
    // The split keeps empty parts and so yields at least one element, even for an empty text. That
    // makes removeFirst valid without a size check.
    QStringList words = text->split(QLatin1Char(' '));
    words.removeFirst();
    return words.join(QLatin1Char(' ')).trimmed();
}

QCoro::Task<> TelegramBotService::_handleStartCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(message);
    if (!allowed)
        co_return;
    // Reported before the chat test, so a /start that cannot be answered still shows up in the
    // reports.
    _report(QStringLiteral("Received /start from @") + senderName(message, QStringLiteral("there")));
    if (!message.chat)
        co_return;
    // Sent through _sender directly because the message carries options: the parse mode turns the
    // marks of _welcomeText into formatting, and the preview is off so that the help link does not
    // add a preview box.
    TgSendOptions options;
    options.parseMode = QStringLiteral("Markdown");
    options.disableLinkPreview = true;
    co_await _sender->sendMessage(message.chat->id, _welcomeText(), options);
}

QCoro::Task<> TelegramBotService::_handleStatusCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(message);
    if (!allowed)
        co_return;
    _report(QStringLiteral("Received /status command"));
    if (!message.chat)
        co_return;
    // The same busy test decides whether /cancel has something to do and whether /context, /stub
    // and /prune are refused. The "Running" in the reply is a fixed word: a bot that answers is
    // running.
    const QString claudeState = _claudeBusy() ? QStringLiteral("Processing") : QStringLiteral("Ready");
    co_await _reply(message.chat->id, QStringLiteral("Bot Status: Running\nClaude: ") + claudeState
                                          + QStringLiteral("\nProject: ") + projectPath);
}

// Marks the chat as cancelled, kills the claude process, then cancels the chat's interactive
// session if it has one, and confirms last. The mark and the session are looked up by chat ID.
QCoro::Task<> TelegramBotService::_handleCancelCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(message);
    if (!allowed)
        co_return;
    _report(QStringLiteral("Received /cancel command"));
    if (!message.chat)
        co_return;
    const qint64 chatId = message.chat->id;
    // Returning here also keeps _markCancelled from leaving a mark when there is no run to end.
    if (!_claudeBusy()) {
        co_await _reply(chatId, QStringLiteral("Nothing to cancel."));
        co_return;
    }

    // Before anything is killed: the run ends through its own handler, which
    // must know that its missing output was asked for.
    _markCancelled(chatId);
    _claude->kill();
    // The service may be deleted while a coroutine waits. QPointer turns null in that case, so
    // after an await self has to be tested before a member is used; the handlers below follow the
    // same pattern.
    QPointer<TelegramBotService> self(this);
    // value() hands out a copy of the shared pointer, which keeps the session alive during the
    // await even if its map entry is removed meanwhile. For a chat without an entry it is null and
    // the block is skipped.
    if (const std::shared_ptr<InteractiveClaudeSession> session = _interactiveSessions.value(chatId)) {
        co_await session->cancel();
        if (!self)
            co_return;
    }
    co_await _reply(chatId, QStringLiteral("Cancelled current operation."));
}

// Asks the spawner to measure the context of the project's session and replies with the total and
// its cache parts. It is refused while claude is busy.
QCoro::Task<> TelegramBotService::_handleContextCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(message);
    if (!allowed || !message.chat)
        co_return;
    const qint64 chatId = message.chat->id;
    if (_claudeBusy()) {
        co_await _reply(chatId, busyNotice);
        co_return;
    }

    QPointer<TelegramBotService> self(this);
    _report(QStringLiteral("Measuring context size..."));
    // Only a courtesy while claude runs; the measurement does not depend on it.
    try {
        co_await _sender->sendChatAction(chatId, QStringLiteral("typing"));
    } catch (const std::exception &) {
    }
    // Placed after the try block so that it covers both outcomes of the await, the normal return
    // and the swallowed exception.
    if (!self)
        co_return;

    const std::optional<ContextSize> size = co_await _claude->measureContextSize(projectPath);
    if (!self)
        co_return;
    // An empty result means that the measurement failed, which is different from a size of zero.
    if (!size) {
        co_await _reply(chatId, QStringLiteral("Failed to measure context size."));
        co_return;
    }
    // The share of a fixed window of 200000 tokens: 50000 gives "25.0", and 210000 gives "105.0",
    // as nothing caps it. The "200k" in the reply text has to change along with this number.
    const QString percent = QString::number(double(size->contextTokens) / 200000.0 * 100.0, 'f', 1);
    co_await _reply(chatId, QStringLiteral("Context: ") + QString::number(size->contextTokens) + QStringLiteral(" tokens (")
                                + percent + QStringLiteral("% of 200k)\n├ Cache read: ") + QString::number(size->cacheRead)
                                + QStringLiteral("\n└ Cache create: ") + QString::number(size->cacheCreation));
    // The report comes after an await and uses the service, so it needs its own test.
    if (!self)
        co_return;
    _report(QStringLiteral("Context size: ") + QString::number(size->contextTokens) + QStringLiteral(" tokens"));
}

// Shows the session chosen for this chat, or forgets it on "clear". The comparison is exact, so
// another argument, such as "Clear", just shows the current state.
QCoro::Task<> TelegramBotService::_handleSessionCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(message);
    if (!allowed || !message.chat)
        co_return;
    const qint64 chatId = message.chat->id;
    const QString argument = _sessionArgument(message.text);

    if (argument == QLatin1String("clear")) {
        // Removing a chat that has no entry does nothing, so "clear" gives the same answer whether
        // or not a session was selected.
        _selectedSessions.remove(chatId);
        _report(QStringLiteral("Session cleared for chat ") + QString::number(chatId));
        co_await _reply(chatId, QStringLiteral("Session cleared. Next message will use most recent session."));
        co_return;
    }
    const auto chosen = _selectedSessions.constFind(chatId);
    if (chosen == _selectedSessions.constEnd()) {
        co_await _reply(chatId, QStringLiteral("No session selected. Using most recent session (auto)."));
        co_return;
    }
    // The text is put together from the iterator before _reply can suspend, so a later change to
    // _selectedSessions cannot leave it dangling in use.
    co_await _reply(chatId, QStringLiteral("Current session: ") + shortSessionId(*chosen)
                                + QStringLiteral("...\n\nUse /session clear to reset."));
}

// Announces the work, has the spawner strip large attachments from the project's current session,
// and replies with the counts, the sizes and the backup name. It is refused while claude is busy.
QCoro::Task<> TelegramBotService::_handleStubCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(message);
    if (!allowed || !message.chat)
        co_return;
    const qint64 chatId = message.chat->id;
    if (_claudeBusy()) {
        co_await _reply(chatId, QStringLiteral("Claude is currently running. Wait for it to finish before stubbing."));
        co_return;
    }

    // Replies and reports name this value in KB, while the spawner takes characters: the default
    // of 50 becomes 50 * 1024 = 51200 below.
    const qint64 threshold = _stubThresholdKb(message.text);
    _report(QStringLiteral("Received /stub command (threshold ") + QString::number(threshold) + QStringLiteral("KB)"));
    QPointer<TelegramBotService> self(this);
    co_await _reply(chatId, QStringLiteral("Stubbing attachments >= ") + QString::number(threshold)
                                + QStringLiteral("KB from current session..."));
    if (!self)
        co_return;

    // A threshold too large to count in characters simply stubs nothing.
    const qint64 minLineChars =
        threshold > std::numeric_limits<qint64>::max() / 1024 ? std::numeric_limits<qint64>::max() : threshold * 1024;
    // C++ does not allow co_await inside a catch handler, so the handler just stores the text here
    // and the reply follows after it. The try block returns on its other paths, so the code below
    // the handler runs after an exception and not otherwise.
    QString failure;
    try {
        const std::optional<StubResult> result = co_await _claude->stubCurrentSession(minLineChars, projectPath);
        if (!self)
            co_return;
        // No result means that there was no session file, which is answered as a plain outcome and
        // not as an error.
        if (!result) {
            co_await _reply(chatId, QStringLiteral("No session file found to stub."));
            co_return;
        }
        co_await _reply(chatId, QStringLiteral("Done.\nSession: ") + shortSessionId(result->sessionId)
                                    + QStringLiteral("...\nThreshold: ") + QString::number(threshold)
                                    + QStringLiteral(" KB\nStubbed ") + QString::number(result->stubbed)
                                    + QStringLiteral(" attachment(s)\n") + megabytes(result->bytesBefore)
                                    + QStringLiteral(" MB to ") + megabytes(result->bytesAfter)
                                    + QStringLiteral(" MB (saved ") + megabytes(result->bytesBefore - result->bytesAfter)
                                    + QStringLiteral(" MB)\nBackup saved as ") + result->backupName);
        co_return;
    } catch (const std::exception &e) {
        failure = _redact(errorText(e));
    }
    if (!self)
        co_return;
    _report(QStringLiteral("Stub error: ") + failure);
    _log(LogLevel::error, QStringLiteral("Stub error: ") + failure);
    co_await _reply(chatId, QStringLiteral("Failed to stub session: ") + failure);
}

// Takes the same course as _handleStubCommand, but reads no argument: busy test, announcement,
// work in the spawner, then a summary or the failure text.
QCoro::Task<> TelegramBotService::_handlePruneCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(message);
    if (!allowed || !message.chat)
        co_return;
    const qint64 chatId = message.chat->id;
    if (_claudeBusy()) {
        co_await _reply(chatId, QStringLiteral("Claude is currently running. Wait for it to finish before pruning."));
        co_return;
    }

    _report(QStringLiteral("Received /prune command"));
    QPointer<TelegramBotService> self(this);
    co_await _reply(chatId, QStringLiteral("Pruning current session (signatures + dedupe)..."));
    if (!self)
        co_return;

    // Carries the error text out of the handler, since the reply has to be awaited outside it.
    QString failure;
    try {
        const std::optional<PruneResult> result = co_await _claude->pruneCurrentSession(projectPath);
        if (!self)
            co_return;
        if (!result) {
            co_await _reply(chatId, QStringLiteral("No session file found to prune."));
            co_return;
        }
        co_await _reply(chatId, QStringLiteral("Done.\nSession: ") + shortSessionId(result->sessionId)
                                    + QStringLiteral("...\nRemoved ") + QString::number(result->signaturesRemoved)
                                    + QStringLiteral(" thinking signature(s)\nDeduped ")
                                    + QString::number(result->dedupedFields) + QStringLiteral(" edit field(s)\n")
                                    + megabytes(result->bytesBefore) + QStringLiteral(" MB to ")
                                    + megabytes(result->bytesAfter) + QStringLiteral(" MB (saved ")
                                    + megabytes(result->bytesBefore - result->bytesAfter)
                                    + QStringLiteral(" MB)\nNo conversation history removed.\nBackup saved as ")
                                    + result->backupName);
        co_return;
    } catch (const std::exception &e) {
        failure = _redact(errorText(e));
    }
    if (!self)
        co_return;
    _report(QStringLiteral("Prune error: ") + failure);
    _log(LogLevel::error, QStringLiteral("Prune error: ") + failure);
    co_await _reply(chatId, QStringLiteral("Failed to prune session: ") + failure);
}

// Goes through the same gate as the other commands, so a user who is not allowed gets the refusal
// and not the command list.
QCoro::Task<> TelegramBotService::_handleHelpCommand(TgMessage message)
{
    const bool allowed = co_await _checkCommandSender(message);
    if (!allowed || !message.chat)
        co_return;
    co_await _reply(message.chat->id, _helpText());
}

// Checks who pressed, acknowledges the press, then acts on data that start with "session:". A
// choice that passes the check goes to _handleSessionSelection.
QCoro::Task<> TelegramBotService::_handleCallbackQuery(TgCallbackQuery query)
{
    // Only presses on a message of a known chat are handled; others get no answer.
    if (!query.message || !query.message->chat)
        co_return;
    const qint64 chatId = query.message->chat->id;
    // Tests the user who pressed the button, not the sender of the message that carries it, which
    // for a bot's own buttons is the bot. The refusal goes out as the answer to the press and adds
    // no message to the chat.
    if (!_isUserAllowed(query.from.id)) {
        co_await _sender->answerCallbackQuery(query.id, QStringLiteral("Not authorized"));
        co_return;
    }
    if (!query.data)
        co_return;
    const QString data = *query.data;
    _report(QStringLiteral("Button pressed: ") + data);
    QPointer<TelegramBotService> self(this);
    // Acknowledged before the choice is looked at, because Telegram clients show a progress state
    // on the button until the query is answered. Data with another prefix are therefore
    // acknowledged and then ignored.
    co_await _sender->answerCallbackQuery(query.id);
    if (!self)
        co_return;

    const QString prefix = QStringLiteral("session:");
    if (!data.startsWith(prefix))
        co_return;
    // What follows the prefix: "session:new" gives "new".
    const QString choice = data.mid(prefix.size());
    // Button data come from the chat, not from us: only "new" or a well-formed
    // session ID may travel on to claude's command line.
    // The held prompt stays for a proper choice. The wording is the runner's
    // own refusal of such an ID.
    if (choice != QLatin1String("new") && !ClaudeSpawner::isValidSessionId(choice)) {
        _log(LogLevel::warn, QStringLiteral("Refused session choice from a button: ") + choice);
        // The refused choice is echoed to the chat, so the text passes through _redact first.
        co_await _reply(chatId, _redact(QStringLiteral("Error: Invalid session ID: ") + choice));
        co_return;
    }
    co_await _handleSessionSelection(chatId, choice);
}
