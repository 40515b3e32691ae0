#include "telegram/AlbumCollector.h"

#include <QTimer>

AlbumCollector::AlbumCollector(std::chrono::milliseconds window, OnDue onDue, QObject *parent)
    : QObject(parent), _window(window), _onDue(std::move(onDue))
{
}

void AlbumCollector::add(qint64 chatId, const QString &mediaGroupId, Item item, const std::optional<QString> &caption)
{
    const bool hasCaption = caption && !caption->isEmpty();
    auto it = _pending.find(mediaGroupId);
    if (it == _pending.end()) {
        Pending pending;
        pending.album.chatId = chatId;
        // Owned here: a bot that goes away takes its waiting albums with it.
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, mediaGroupId] { _due(mediaGroupId); });
        timer->start(_window);
        pending.timer = timer;
        it = _pending.insert(mediaGroupId, std::move(pending));
    }
    it->album.items.append(std::move(item));
    if (hasCaption && !it->album.caption)
        it->album.caption = caption;
}

void AlbumCollector::_due(const QString &mediaGroupId)
{
    const auto it = _pending.find(mediaGroupId);
    if (it == _pending.end())
        return;
    Pending pending = std::move(*it);
    _pending.erase(it);
    if (pending.timer)
        pending.timer->deleteLater(); // inside its own timeout signal
    if (_onDue)
        _onDue(std::move(pending.album));
}
