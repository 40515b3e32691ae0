#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

// Collects the messages of albums. Telegram sends an album as separate
// messages sharing a media-group ID; the first one opens a window (not
// restarted by the others), and when it closes the album is handed on as one.
// A message of the same album that arrives after that starts a new one.
class AlbumCollector : public QObject
{
    Q_OBJECT
public:
    struct Item
    {
        QString fileId;
        QString fileName; // documents; empty for photos
    };
    struct Album
    {
        qint64 chatId = 0;
        QList<Item> items; // in arrival order
        std::optional<QString> caption; // the first one seen
    };
    using OnDue = std::function<void(Album album)>;

    AlbumCollector(std::chrono::milliseconds window, OnDue onDue, QObject *parent = nullptr);

    void add(qint64 chatId, const QString &mediaGroupId, Item item, const std::optional<QString> &caption);

private:
    void _due(const QString &mediaGroupId);

    struct Pending
    {
        Album album;
        QPointer<QTimer> timer;
    };
    const std::chrono::milliseconds _window;
    OnDue _onDue;
    QHash<QString, Pending> _pending;
};
