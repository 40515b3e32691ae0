#pragma once

#include "telegram/AlbumCollector.h"
#include "telegram/BotContext.h"
#include "telegram/TelegramTypes.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class ChatStates;
class MediaFolder;
class MessagePipeline;

// Photos, albums, documents and audio files from the allowed user: they are
// downloaded into the project's media folder and handed to the pipeline as a
// prompt that names the local files (the caption, or a request to analyze
// them). Albums are collected for a short window and become one prompt.
class MediaIntake : public QObject
{
    Q_OBJECT
public:
    MediaIntake(const BotContext &context, ChatStates &chats, MessagePipeline &pipeline, const MediaFolder &folder,
                QObject *parent = nullptr);

    // Takes a message that carries a photo, a document or an audio file;
    // false (and nothing done) for any other message.
    QCoro::Task<bool> handle(qint64 chatId, TgMessage message);

    static bool _isSupportedDocument(const std::optional<QString> &fileName);
    // The last path segment of a sender's file name; fallback when that is
    // empty or only dots, so a download never leaves the media folder.
    static QString _safeMediaFileName(const QString &fileName, const QString &fallback);

private:
    // What to fetch for one prompt and how to speak about it.
    struct Batch
    {
        QList<AlbumCollector::Item> items;
        bool photos = false;
        QString failedDownload; // to the chat when nothing came
        std::function<QString(const QStringList &paths)> downloadedReport;
        std::function<QString(const QStringList &names)> prompt;
        QString errorReport;
        QString errorLog; // "" for none
        QString errorChat;
    };

    QCoro::Task<> _handlePhoto(qint64 chatId, TgMessage message);
    QCoro::Task<> _processPhotos(qint64 chatId, QStringList fileIds, QString caption);
    QCoro::Task<> _processDocumentGroup(AlbumCollector::Album album);
    QCoro::Task<> _handleDocument(qint64 chatId, TgDocument document, std::optional<QString> caption);
    QCoro::Task<> _handleAudioFile(qint64 chatId, QString fileId, QString fileName, std::optional<QString> caption);
    // Downloads the batch and runs its prompt; a failure is told to the chat.
    QCoro::Task<> _downloadAndRun(qint64 chatId, Batch batch);
    // getFile, then the download written to the media folder as nameAt(the
    // time in milliseconds); kind ("photo", "document") names it in the reports.
    QCoro::Task<std::optional<QString>> _downloadFile(QString fileId, std::function<QString(qint64)> nameAt,
                                                      QString kind);
    // Tells the chat when the media folder cannot be used; true then.
    // Checks the media folder (telling the chat when it cannot be used) and
    // shows typing; false when the media are refused or the intake is gone.
    QCoro::Task<bool> _prepareForMedia(qint64 chatId);

    const BotContext &_context;
    ChatStates &_chats;
    MessagePipeline &_pipeline;
    const MediaFolder &_folder;
    AlbumCollector *_photoAlbums;
    AlbumCollector *_documentAlbums;
};
