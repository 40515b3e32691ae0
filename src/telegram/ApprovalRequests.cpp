#include "telegram/ApprovalRequests.h"

#include "async/Async.h"
#include "claude/InteractiveClaudeSession.h"
#include "telegram/ApprovalTexts.h"
#include "telegram/BotReporter.h"
#include "telegram/ChatSender.h"

#include <QSet>
#include <QStringList>
#include <QTimer>

using nlohmann::json;

namespace {

// Button data: "p|<generation>|<key>|<action>". Actions: "a" allow, "s" allow
// for the session, "d" deny; for question q: "o<q>.<i>" choose option i,
// "t<q>.<i>" tick or untick it, "k<q>" done with the ticked ones.
const QString buttonPrefix = QStringLiteral("p|");

using Action = ApprovalRequests::ButtonAction;

std::optional<Action> parseAction(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    Action action{text.at(0)};
    if (action.kind == QLatin1Char('a') || action.kind == QLatin1Char('s') || action.kind == QLatin1Char('d'))
        return text.size() == 1 ? std::optional<Action>(action) : std::nullopt;
    const QStringList numbers = text.mid(1).split(QLatin1Char('.'));
    bool ok = false;
    action.question = numbers.value(0).toLongLong(&ok);
    if (!ok || action.question < 0)
        return std::nullopt;
    if (action.kind == QLatin1Char('k'))
        return numbers.size() == 1 ? std::optional<Action>(action) : std::nullopt;
    if (action.kind != QLatin1Char('o') && action.kind != QLatin1Char('t'))
        return std::nullopt;
    action.option = numbers.value(1).toLongLong(&ok);
    if (numbers.size() != 2 || !ok || action.option < 0)
        return std::nullopt;
    return action;
}

// A send whose message is not needed, for Async::startDetached.
QCoro::Task<> sendOnly(QCoro::Task<TgMessage> send)
{
    co_await std::move(send);
}

} // namespace

struct ApprovalRequests::Pending
{
    // One message in the chat; its outcome, once set, closes it (also when it
    // is set before the message went out).
    struct Shown
    {
        qint64 messageId = 0;
        QString text;
        std::optional<QString> outcome;
    };

    qint64 chatId = 0;
    QString key;
    PermissionRequest request;
    QPointer<InteractiveClaudeSession> session;
    std::optional<SessionGrant> grant;
    QList<ToolQuestion> questions; // empty: a tool call to allow or deny
    QList<std::optional<QString>> answers;
    QList<QSet<qsizetype>> ticked;
    QList<Shown> messages;
    QTimer timeout;
    bool open = true;

    bool asks() const { return !questions.isEmpty(); }
    QString data(const QString &action) const
    {
        return buttonPrefix + QString::number(request.generation) + QLatin1Char('|') + key + QLatin1Char('|') + action;
    }
};

ApprovalRequests::ApprovalRequests(const BotContext &context, QObject *parent) : QObject(parent), _context(context) {}

ApprovalRequests::~ApprovalRequests() = default;

void ApprovalRequests::watch(qint64 chatId, InteractiveClaudeSession *session)
{
    QPointer<ApprovalRequests> self(this);
    QPointer<InteractiveClaudeSession> watched(session);
    session->onPermissionRequest = [self, chatId, watched](const PermissionRequest &request) {
        if (self)
            self->_onRequest(chatId, watched, request);
    };
    session->onPermissionCancelled = [self, chatId](quint64 generation, const QString &requestId) {
        if (self)
            self->_onWithdrawn(chatId, generation, requestId);
    };
    session->onProcessEnded = [self, chatId](quint64 generation) {
        if (self)
            self->_onProcessEnded(chatId, generation);
    };
    session->onUnreadablePermissionRequest = [self, chatId](quint64, const QString &toolName) {
        if (self)
            self->_onUnreadable(chatId, toolName);
    };
}

bool ApprovalRequests::hasPending(qint64 chatId) const
{
    return !_pending.value(chatId).isEmpty();
}

bool ApprovalRequests::isButtonData(const QString &data)
{
    return data.startsWith(buttonPrefix);
}

// ---- a new request

void ApprovalRequests::_onRequest(qint64 chatId, QPointer<InteractiveClaudeSession> session, PermissionRequest request)
{
    auto entry = std::make_shared<Pending>();
    entry->chatId = chatId;
    entry->key = QString::number(++_lastToken, 36);
    entry->session = session;
    entry->grant = SessionGrant::offeredBy(request);
    if (request.isQuestion())
        entry->questions = ToolQuestion::of(request);
    entry->request = std::move(request);
    const qsizetype count = entry->asks() ? entry->questions.size() : 1;
    entry->answers.resize(entry->questions.size());
    entry->ticked.resize(entry->questions.size());
    entry->messages.resize(count);
    _pending[chatId].append(entry);

    // Claude has no time limit; the chat does.
    const std::chrono::milliseconds limit = _context.environment.timings.approvalTimeout;
    entry->timeout.setSingleShot(true);
    std::weak_ptr<Pending> weak = entry;
    connect(&entry->timeout, &QTimer::timeout, this, [this, weak, limit] {
        if (const std::shared_ptr<Pending> timedOut = weak.lock())
            _decide(timedOut, PermissionChannel::deny(ApprovalTexts::timeoutMessage(limit)),
                    ApprovalTexts::timedOut(limit));
    });
    entry->timeout.start(limit);

    Async::startDetached(_show(entry), _context.reporter->failureLogger(QStringLiteral("Approval request")));
    // Only the first line of what the tool wants reaches the logs.
    const QString line = QStringLiteral("Approval requested: ") + ApprovalTexts::logLine(entry->request);
    _context.reporter->report(line);
    _context.reporter->log(LogLevel::info, line);
}

QCoro::Task<> ApprovalRequests::_show(std::shared_ptr<Pending> entry)
{
    QPointer<ApprovalRequests> self(this);
    for (qsizetype i = 0; i < entry->messages.size(); ++i) {
        if (entry->messages[i].outcome)
            continue; // decided before this message went out: nothing left to ask
        const QString text = entry->asks()
                                 ? ApprovalTexts::questionMessage(entry->questions.at(i), i, entry->questions.size())
                                 : ApprovalTexts::requestMessage(entry->request);
        TgSendOptions options;
        options.inlineKeyboard = _keyboard(*entry, i);
        const Async::Attempt<TgMessage> sent =
            co_await Async::attempt(_context.sender->deliver(entry->chatId, text, options));
        if (!self)
            co_return;
        if (!sent.value) {
            // Nobody can answer it: claude must not wait for ever, and the
            // chat hears that something was refused in its name.
            _context.reporter->log(LogLevel::error, QStringLiteral("Approval request not shown: ") + *sent.failure);
            _decide(entry, PermissionChannel::deny(ApprovalTexts::undeliverableMessage), ApprovalTexts::undeliverable);
            co_await _context.sender->deliver(entry->chatId, ApprovalTexts::notShown(entry->request));
            co_return;
        }
        Pending::Shown &shown = entry->messages[i];
        shown.messageId = sent.value->messageId;
        shown.text = text;
        // Decided while it was on its way.
        if (shown.outcome)
            _edit(entry->chatId, shown.messageId, text + QStringLiteral("\n\n") + *shown.outcome, {});
    }
}

TgInlineKeyboard ApprovalRequests::_keyboard(const Pending &entry, qsizetype index) const
{
    TgInlineKeyboard keyboard;
    if (!entry.asks()) {
        keyboard.append({TgInlineButton{ApprovalTexts::allowLabel, entry.data(QStringLiteral("a"))},
                         TgInlineButton{ApprovalTexts::denyLabel, entry.data(QStringLiteral("d"))}});
        if (entry.grant) {
            const QString label = entry.grant->acceptEdits ? ApprovalTexts::editsLabel : ApprovalTexts::sessionLabel;
            keyboard.append({TgInlineButton{label, entry.data(QStringLiteral("s"))}});
        }
        return keyboard;
    }
    const ToolQuestion &question = entry.questions.at(index);
    const QString q = QString::number(index);
    for (qsizetype i = 0; i < question.options.size(); ++i) {
        const QString option = q + QLatin1Char('.') + QString::number(i);
        const QString &label = question.options.at(i).label;
        if (question.multiSelect) {
            keyboard.append({TgInlineButton{ApprovalTexts::toggleLabel(label, entry.ticked.at(index).contains(i)),
                                            entry.data(QStringLiteral("t") + option)}});
        } else {
            keyboard.append({TgInlineButton{ApprovalTexts::buttonLabel(label), entry.data(QStringLiteral("o") + option)}});
        }
    }
    if (question.multiSelect)
        keyboard.append({TgInlineButton{ApprovalTexts::doneLabel, entry.data(QStringLiteral("k") + q)}});
    return keyboard;
}

// ---- answers

std::shared_ptr<ApprovalRequests::Pending> ApprovalRequests::_find(qint64 chatId, const QString &generation,
                                                                   const QString &key) const
{
    for (const std::shared_ptr<Pending> &entry : _pending.value(chatId)) {
        if (entry->key == key && QString::number(entry->request.generation) == generation)
            return entry;
    }
    return nullptr;
}

bool ApprovalRequests::_accepts(const Pending &entry, const ButtonAction &action, qint64 messageId)
{
    // The press must come from the message that shows this very request (a
    // key is only unique within the bot's run), and that message be open.
    const qsizetype index = entry.asks() ? action.question : 0;
    if (index >= entry.messages.size() || entry.messages.at(index).messageId != messageId
        || entry.messages.at(index).outcome)
        return false;
    const QChar kind = action.kind;
    if (!entry.asks())
        return kind == QLatin1Char('a') || kind == QLatin1Char('d') || (kind == QLatin1Char('s') && entry.grant);
    if (kind == QLatin1Char('k'))
        return entry.questions.at(index).multiSelect;
    if (kind != QLatin1Char('o') && kind != QLatin1Char('t'))
        return false;
    return action.option < entry.questions.at(index).options.size()
           && (kind == QLatin1Char('t')) == entry.questions.at(index).multiSelect;
}

QCoro::Task<> ApprovalRequests::handleButton(qint64 chatId, TgCallbackQuery query)
{
    const QStringList parts = query.data.value_or(QString()).split(QLatin1Char('|'));
    const std::shared_ptr<Pending> entry = parts.size() == 4 ? _find(chatId, parts[1], parts[2]) : nullptr;
    const std::optional<Action> action = parts.size() == 4 ? parseAction(parts[3]) : std::nullopt;
    const qsizetype index = action && entry && entry->asks() ? action->question : 0;
    const bool valid = entry && action && query.message && _accepts(*entry, *action, query.message->messageId);
    const BotReporter &reporter = *_context.reporter;
    if (!valid) {
        reporter.report(ApprovalTexts::stalePressLog);
        co_await _context.sender->answerCallbackQuery(query.id, ApprovalTexts::stale);
        co_return;
    }

    // The activity log says what the press meant, never the button's data.
    const QChar kind = action->kind;
    const json &input = entry->request.input;
    const QString &tool = entry->request.toolName;
    if (kind == QLatin1Char('a')) {
        reporter.report(ApprovalTexts::allowedLog + tool);
        _decide(entry, PermissionChannel::allow(input), ApprovalTexts::allowed);
    } else if (kind == QLatin1Char('s')) {
        reporter.report(ApprovalTexts::allowedForSessionLog + tool);
        _decide(entry, PermissionChannel::allow(input, entry->grant->updatedPermissions()),
                ApprovalTexts::allowedForSession);
    } else if (kind == QLatin1Char('d')) {
        reporter.report(ApprovalTexts::deniedLog + tool);
        _decide(entry, PermissionChannel::deny(ApprovalTexts::deniedMessage), ApprovalTexts::denied);
    } else if (kind == QLatin1Char('o')) {
        const QString &label = entry->questions.at(index).options.at(action->option).label;
        reporter.report(ApprovalTexts::answeredLog + label);
        _answerQuestion(entry, index, label);
    } else if (kind == QLatin1Char('t')) {
        QSet<qsizetype> &ticked = entry->ticked[index];
        const bool untick = ticked.remove(action->option);
        if (!untick)
            ticked.insert(action->option);
        reporter.report((untick ? ApprovalTexts::untickedLog : ApprovalTexts::tickedLog)
                        + entry->questions.at(index).options.at(action->option).label);
        const Pending::Shown &shown = entry->messages.at(index);
        _edit(chatId, shown.messageId, shown.text, _keyboard(*entry, index));
    } else {
        QStringList labels;
        const ToolQuestion &question = entry->questions.at(index);
        for (qsizetype i = 0; i < question.options.size(); ++i) {
            if (entry->ticked.at(index).contains(i))
                labels << question.options.at(i).label;
        }
        const std::optional<QString> answer =
            labels.isEmpty() ? std::nullopt : std::optional<QString>(labels.join(QStringLiteral(", ")));
        reporter.report(answer ? ApprovalTexts::answeredLog + *answer : ApprovalTexts::noOptionLog);
        _answerQuestion(entry, index, answer);
    }
    // Answered after the decision went out: the press ends its spinner.
    co_await _context.sender->answerCallbackQuery(query.id);
}

QCoro::Task<> ApprovalRequests::handleText(qint64 chatId, QString text)
{
    const QList<std::shared_ptr<Pending>> pending = _pending.value(chatId);
    if (pending.isEmpty())
        co_return;
    const std::shared_ptr<Pending> entry = pending.first();
    if (entry->asks()) {
        for (qsizetype i = 0; i < entry->messages.size(); ++i) {
            if (!entry->messages.at(i).outcome) {
                _answerQuestion(entry, i, text);
                co_return;
            }
        }
        co_return;
    }
    _decide(entry, PermissionChannel::deny(ApprovalTexts::replyMessage(text)), ApprovalTexts::deniedByReply);
    co_await _context.sender->deliver(chatId, ApprovalTexts::replyDenialNotice);
}

void ApprovalRequests::_answerQuestion(const std::shared_ptr<Pending> &entry, qsizetype index,
                                       std::optional<QString> answer)
{
    entry->answers[index] = answer;
    _closeMessage(entry, index, answer ? ApprovalTexts::answered(*answer) : ApprovalTexts::notAnswered);
    QList<std::pair<QString, QString>> answers;
    for (qsizetype i = 0; i < entry->messages.size(); ++i) {
        if (!entry->messages.at(i).outcome)
            return; // more to answer
        if (entry->answers.at(i))
            answers.append({entry->questions.at(i).question, *entry->answers.at(i)});
    }
    _decide(entry, PermissionChannel::allow(ToolQuestion::answeredInput(entry->request, answers)),
            ApprovalTexts::allowed);
}

void ApprovalRequests::cancelChat(qint64 chatId)
{
    for (const std::shared_ptr<Pending> &entry : _pending.value(chatId))
        _decide(entry, PermissionChannel::deny(ApprovalTexts::cancelledMessage, true), ApprovalTexts::cancelled);
}

void ApprovalRequests::dropAll()
{
    const auto chats = _pending;
    for (const QList<std::shared_ptr<Pending>> &entries : chats) {
        for (const std::shared_ptr<Pending> &entry : entries)
            _decide(entry, std::nullopt, ApprovalTexts::botStopped);
    }
}

// ---- what the process does

void ApprovalRequests::_onWithdrawn(qint64 chatId, quint64 generation, const QString &requestId)
{
    for (const std::shared_ptr<Pending> &entry : _pending.value(chatId)) {
        if (entry->request.generation == generation && entry->request.requestId == requestId)
            _decide(entry, std::nullopt, ApprovalTexts::cancelledByClaude);
    }
}

void ApprovalRequests::_onProcessEnded(qint64 chatId, quint64 generation)
{
    for (const std::shared_ptr<Pending> &entry : _pending.value(chatId)) {
        if (entry->request.generation == generation)
            _decide(entry, std::nullopt, ApprovalTexts::processEnded);
    }
}

void ApprovalRequests::_onUnreadable(qint64 chatId, const QString &toolName)
{
    // The session has refused it already; the chat learns why nothing was asked.
    const QString text = ApprovalTexts::unreadableRequest(toolName);
    Async::startDetached(sendOnly(_context.sender->deliver(chatId, text)),
                         _context.reporter->failureLogger(QStringLiteral("Unreadable approval request")));
    _context.reporter->report(text);
    _context.reporter->log(LogLevel::warn, text);
}

// ---- closing

void ApprovalRequests::_decide(const std::shared_ptr<Pending> &entry, std::optional<json> response, QString outcome)
{
    if (!entry->open)
        return;
    entry->open = false;
    entry->timeout.stop();
    _pending[entry->chatId].removeAll(entry);
    if (_pending[entry->chatId].isEmpty())
        _pending.remove(entry->chatId);
    // Claude first: the turn goes on while the chat is being edited.
    if (response && !(entry->session && entry->session->respond(entry->request.generation, entry->request.requestId, *response)))
        outcome = ApprovalTexts::processEnded;
    for (qsizetype i = 0; i < entry->messages.size(); ++i) {
        if (!entry->messages.at(i).outcome)
            _closeMessage(entry, i, outcome);
    }
    _context.reporter->report(QStringLiteral("Approval of ") + entry->request.toolName + QStringLiteral(": ") + outcome);
}

void ApprovalRequests::_closeMessage(const std::shared_ptr<Pending> &entry, qsizetype index, const QString &outcome)
{
    Pending::Shown &shown = entry->messages[index];
    shown.outcome = outcome;
    // A message still on its way is edited once it is there.
    if (shown.messageId != 0)
        _edit(entry->chatId, shown.messageId, shown.text + QStringLiteral("\n\n") + outcome, {});
}

void ApprovalRequests::_edit(qint64 chatId, qint64 messageId, QString text, TgInlineKeyboard keyboard)
{
    // An edit that fails leaves stale buttons behind, which answer as stale.
    const BotReporter reporter = *_context.reporter;
    Async::startDetached(_context.sender->editMessageText(chatId, messageId, std::move(text), std::move(keyboard)),
                         [reporter](const QString &error) {
                             reporter.log(LogLevel::debug, QStringLiteral("Approval message not edited: ") + error);
                         });
}
