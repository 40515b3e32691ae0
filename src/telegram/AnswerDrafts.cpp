#include "telegram/AnswerDrafts.h"

#include "telegram/AnswerDraft.h"
#include "telegram/BotContext.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>

using std::chrono::milliseconds;

namespace {

// Draft IDs stay positive 32-bit integers, whatever the peer reads them into.
constexpr qint64 largestDraftId = std::numeric_limits<qint32>::max();

} // namespace

AnswerDrafts::AnswerDrafts(const BotContext &context, QObject *parent)
    : QObject(parent), _context(context),
      // A Stop pressed on a draft of an earlier run of the bot must not name
      // one of this run: the IDs start anywhere.
      _lastDraftId(QRandomGenerator::global()->bounded(largestDraftId / 2))
{
    _clock.start();
}

AnswerDrafts::~AnswerDrafts() = default;

void AnswerDrafts::noteChat(const TgChat &chat)
{
    if (chat.type == QLatin1String("private"))
        _privateChats.insert(chat.id);
}

bool AnswerDrafts::takesDrafts(qint64 chatId) const
{
    return _privateChats.contains(chatId) && !_refused.contains(chatId);
}

std::shared_ptr<AnswerDraft> AnswerDrafts::open(qint64 chatId)
{
    _lastDraftId = _lastDraftId >= largestDraftId ? 1 : _lastDraftId + 1;
    auto draft = std::make_shared<AnswerDraft>(_context, *this, chatId, _lastDraftId, takesDrafts(chatId));
    if (const std::shared_ptr<AnswerDraft> earlier = _running.value(chatId).lock())
        earlier->stop();
    _running.insert(chatId, draft);
    return draft;
}

bool AnswerDrafts::stop(qint64 chatId, qint64 draftId)
{
    const std::shared_ptr<AnswerDraft> draft = _running.value(chatId).lock();
    if (!draft || draft->draftId != draftId || draft->isStopped())
        return false;
    draft->stop();
    return true;
}

void AnswerDrafts::stopChat(qint64 chatId)
{
    if (const std::shared_ptr<AnswerDraft> draft = _running.value(chatId).lock())
        draft->stop();
}

void AnswerDrafts::refuse(qint64 chatId)
{
    _refused.insert(chatId);
}

milliseconds AnswerDrafts::waitBeforeNext(qint64 chatId) const
{
    return milliseconds(std::max<qint64>(0, _nextAllowedMs.value(chatId, 0) - _clock.elapsed()));
}

void AnswerDrafts::sending(qint64 chatId)
{
    _nextAllowedMs.insert(chatId, _clock.elapsed() + _context.environment.timings.draftInterval.count());
}

void AnswerDrafts::backOff(qint64 chatId, milliseconds wait)
{
    _nextAllowedMs.insert(chatId, std::max(_nextAllowedMs.value(chatId, 0), _clock.elapsed() + qint64(wait.count())));
}

void AnswerDrafts::closed(qint64 chatId, const AnswerDraft *draft)
{
    const auto it = _running.find(chatId);
    if (it == _running.end())
        return;
    const std::shared_ptr<AnswerDraft> running = it->lock();
    if (!running || running.get() == draft)
        _running.erase(it);
}
