#include "telegram/MediaIntake.h"

#include "async/Async.h"
#include "telegram/BotReporter.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatSender.h"
#include "telegram/ChatStates.h"
#include "telegram/MediaFolder.h"
#include "telegram/MessagePipeline.h"
#include "telegram/TelegramText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <stdexcept>

namespace {

const QString typingAction = QStringLiteral("typing");

bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Writes bytes unchanged to a new file at path (never through something that
// is there already); throws with the reason when that fails.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error(("cannot write " + path + ": " + file.errorString()).toStdString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.close();
        QFile::remove(path);
        throw std::runtime_error(("cannot write " + path + ": " + reason).toStdString());
    }
}

} // namespace

MediaIntake::MediaIntake(const BotContext &context, ChatStates &chats, MessagePipeline &pipeline,
                         const MediaFolder &folder, QObject *parent)
    : QObject(parent), _context(context), _chats(chats), _pipeline(pipeline), _folder(folder)
{
    const auto window = context.environment.timings.albumWindow;
    const BotReporter *reporter = context.reporter;
    _photoAlbums = new AlbumCollector(window, [this, reporter](AlbumCollector::Album album) {
        QStringList fileIds;
        for (const AlbumCollector::Item &item : std::as_const(album.items))
            fileIds << item.fileId;
        Async::startDetached(_processPhotos(album.chatId, fileIds, album.caption.value_or(QStringLiteral("Please analyze these images"))),
                             reporter->failureLogger(QStringLiteral("Album processing")));
    }, this);
    _documentAlbums = new AlbumCollector(window, [this, reporter](AlbumCollector::Album album) {
        Async::startDetached(_processDocumentGroup(std::move(album)),
                             reporter->failureLogger(QStringLiteral("Document album processing")));
    }, this);
}

// ---- which message goes where

QCoro::Task<bool> MediaIntake::handle(qint64 chatId, TgMessage message)
{
    // The busy tests here only save a download; the run itself takes the claim.
    if (!message.photo.isEmpty()) {
        if (_chats.isBusy())
            co_await _context.sender->sendMessage(chatId, BotTexts::busyNotice);
        else
            co_await _handlePhoto(chatId, message);
        co_return true;
    }
    if (message.document) {
        const TgDocument &document = *message.document;
        if (!_isSupportedDocument(document.fileName)) {
            const QString extension = document.fileName ? BotTexts::extensionOf(*document.fileName) : QStringLiteral("unknown");
            co_await _context.sender->sendMessage(chatId, BotTexts::unsupportedFile(extension));
        } else if (message.mediaGroupId) {
            _documentAlbums->add(chatId, *message.mediaGroupId,
                                 {document.fileId, document.fileName.value_or(QStringLiteral("document"))},
                                 message.caption);
        } else if (_chats.isBusy()) {
            co_await _context.sender->sendMessage(chatId, BotTexts::busyNotice);
        } else {
            co_await _handleDocument(chatId, document, message.caption);
        }
        co_return true;
    }
    if (message.audio) {
        if (_chats.isBusy()) {
            co_await _context.sender->sendMessage(chatId, BotTexts::busyNotice);
            co_return true;
        }
        const TgAudio &audio = *message.audio;
        const QString title = hasText(audio.title) ? *audio.title : QStringLiteral("audio");
        const QString fileName = hasText(audio.fileName) ? *audio.fileName : title + QStringLiteral(".m4a");
        co_await _handleAudioFile(chatId, audio.fileId, fileName, message.caption);
        co_return true;
    }
    co_return false;
}

bool MediaIntake::_isSupportedDocument(const std::optional<QString> &fileName)
{
    if (!fileName)
        return false;
    // A name whose only dot leads it (".pdf") is a hidden file without extension.
    const qsizetype dot = fileName->lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    static const QStringList supported = {
        QStringLiteral(".pdf"), QStringLiteral(".doc"), QStringLiteral(".docx"), QStringLiteral(".rtf"),
        QStringLiteral(".md"),  QStringLiteral(".mov"), QStringLiteral(".mp4"),  QStringLiteral(".m4a"),
        QStringLiteral(".txt"), QStringLiteral(".json"), QStringLiteral(".ips"), QStringLiteral(".zip")};
    return supported.contains(fileName->mid(dot).toLower());
}

QString MediaIntake::_safeMediaFileName(const QString &fileName, const QString &fallback)
{
    // The name comes from the sender: only its last segment is used, under
    // either separator, so that the download always lands in the media folder.
    const qsizetype cut = std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    QString name = fileName.mid(cut + 1);
    name.remove(QChar(0));
    bool onlyDots = true;
    for (const QChar c : std::as_const(name))
        onlyDots = onlyDots && c == QLatin1Char('.');
    return onlyDots ? fallback : name; // also covers the empty name
}

// ---- photos and albums

QCoro::Task<> MediaIntake::_handlePhoto(qint64 chatId, TgMessage message)
{
    if (message.photo.isEmpty())
        co_return;
    // Telegram lists the sizes from smallest to largest.
    const QString fileId = message.photo.last().fileId;
    if (message.mediaGroupId) {
        _photoAlbums->add(chatId, *message.mediaGroupId, {fileId, QString()}, message.caption);
        co_return;
    }
    const QString caption = hasText(message.caption) ? *message.caption : QStringLiteral("Please analyze this image");
    const QStringList fileIds{fileId};
    co_await _processPhotos(chatId, fileIds, caption);
}

QCoro::Task<> MediaIntake::_processPhotos(qint64 chatId, QStringList fileIds, QString caption)
{
    if (!_context.sender->isConnected())
        co_return;
    QPointer<MediaIntake> self(this);
    _context.reporter->report(QStringLiteral("Received %1 photo(s) with caption: \"").arg(fileIds.size())
                              + TelegramText::truncate(caption, 30) + QLatin1Char('"'));
    const bool prepared = co_await _prepareForMedia(chatId);
    if (!prepared || !self)
        co_return;
    if (_chats.isBusy()) {
        co_await _context.sender->sendMessage(chatId, BotTexts::busyNotice);
        co_return;
    }
    Batch batch;
    for (const QString &fileId : std::as_const(fileIds))
        batch.items.append({fileId, QString()});
    batch.photos = true;
    batch.failedDownload = QStringLiteral("Failed to download photo(s)");
    batch.downloadedReport = [](const QStringList &paths) { return QStringLiteral("Downloaded %1 photo(s)").arg(paths.size()); };
    batch.prompt = [caption](const QStringList &) { return caption; };
    batch.errorReport = QStringLiteral("Photo processing error: ");
    batch.errorChat = QStringLiteral("Failed to process photo(s): ");
    co_await _downloadAndRun(chatId, std::move(batch));
}

// ---- documents and audio

QCoro::Task<> MediaIntake::_processDocumentGroup(AlbumCollector::Album album)
{
    // Stopped while the album was being collected: nobody to answer.
    if (!_context.sender->isConnected())
        co_return;
    QPointer<MediaIntake> self(this);
    const qint64 chatId = album.chatId;
    if (_chats.isBusy()) {
        co_await _context.sender->sendMessage(chatId, BotTexts::busyNotice);
        co_return;
    }
    _context.reporter->report(QStringLiteral("Processing %1 document(s)").arg(album.items.size()));
    const bool prepared = co_await _prepareForMedia(chatId);
    if (!prepared || !self)
        co_return;
    Batch batch;
    batch.items = album.items;
    batch.failedDownload = QStringLiteral("Failed to download document(s).");
    batch.downloadedReport = [](const QStringList &paths) { return QStringLiteral("Downloaded %1 document(s)").arg(paths.size()); };
    const std::optional<QString> caption = album.caption;
    batch.prompt = [caption](const QStringList &names) {
        return caption ? *caption : QStringLiteral("Please analyze these files: ") + names.join(QStringLiteral(", "));
    };
    batch.errorReport = QStringLiteral("Document group processing error: ");
    batch.errorLog = QStringLiteral("Document group error: ");
    batch.errorChat = QStringLiteral("Failed to process documents: ");
    co_await _downloadAndRun(chatId, std::move(batch));
}

QCoro::Task<> MediaIntake::_handleDocument(qint64 chatId, TgDocument document, std::optional<QString> caption)
{
    if (!_context.sender->isConnected())
        co_return;
    QPointer<MediaIntake> self(this);
    const QString name = document.fileName.value_or(QStringLiteral("document"));
    _context.reporter->report(QStringLiteral("Received document: ") + name);
    _context.reporter->log(LogLevel::info, QStringLiteral("Document received: ") + name);
    const bool prepared = co_await _prepareForMedia(chatId);
    if (!prepared || !self)
        co_return;
    Batch batch;
    batch.items = {{document.fileId, name}};
    batch.failedDownload = QStringLiteral("Failed to download document.");
    batch.downloadedReport = [](const QStringList &paths) { return QStringLiteral("Downloaded document to ") + paths.value(0); };
    batch.prompt = [caption, name](const QStringList &) {
        return hasText(caption) ? *caption : QStringLiteral("Please analyze this file: ") + name;
    };
    batch.errorReport = QStringLiteral("Document processing error: ");
    batch.errorLog = QStringLiteral("Document error: ");
    batch.errorChat = QStringLiteral("Failed to process document: ");
    co_await _downloadAndRun(chatId, std::move(batch));
}

QCoro::Task<> MediaIntake::_handleAudioFile(qint64 chatId, QString fileId, QString fileName,
                                            std::optional<QString> caption)
{
    if (!_context.sender->isConnected())
        co_return;
    QPointer<MediaIntake> self(this);
    _context.reporter->report(QStringLiteral("Received audio: ") + fileName);
    _context.reporter->log(LogLevel::info, QStringLiteral("Audio received: ") + fileName);
    const bool prepared = co_await _prepareForMedia(chatId);
    if (!prepared || !self)
        co_return;
    Batch batch;
    // Named here so that a name reduced to nothing falls back to "audio", not
    // to the document default of the shared download.
    batch.items = {{fileId, _safeMediaFileName(fileName, QStringLiteral("audio"))}};
    batch.failedDownload = QStringLiteral("Failed to download audio file.");
    batch.downloadedReport = [](const QStringList &paths) { return QStringLiteral("Downloaded audio to ") + paths.value(0); };
    batch.prompt = [caption, fileName](const QStringList &) {
        return hasText(caption) ? *caption : QStringLiteral("Please analyze this audio file: ") + fileName;
    };
    batch.errorReport = QStringLiteral("Audio processing error: ");
    batch.errorLog = QStringLiteral("Audio error: ");
    batch.errorChat = QStringLiteral("Failed to process audio: ");
    co_await _downloadAndRun(chatId, std::move(batch));
}

// ---- the common part: download, then the prompt

QCoro::Task<> MediaIntake::_downloadAndRun(qint64 chatId, Batch batch)
{
    QPointer<MediaIntake> self(this);
    std::optional<QString> failure;
    try {
        QStringList paths;
        QStringList names;
        for (int index = 0; index < batch.items.size(); ++index) {
            const AlbumCollector::Item &item = batch.items.at(index);
            const QString safeName = _safeMediaFileName(item.fileName, QStringLiteral("document"));
            const bool photo = batch.photos;
            const auto nameAt = [photo, index, safeName](qint64 msecs) {
                return photo ? MediaFolder::photoName(msecs, index) : MediaFolder::fileName(msecs, safeName);
            };
            const QString kind = photo ? QStringLiteral("photo") : QStringLiteral("document");
            const std::optional<QString> path = co_await _downloadFile(item.fileId, nameAt, kind);
            if (!self)
                co_return;
            if (path) {
                paths << *path;
                names << item.fileName;
            }
        }
        if (paths.isEmpty()) {
            co_await _context.sender->sendMessage(chatId, batch.failedDownload);
            co_return;
        }
        _context.reporter->report(batch.downloadedReport(paths));
        co_await _pipeline._handleMessageWithImages(chatId, batch.prompt(names), paths);
        co_return;
    } catch (...) {
        failure = Async::currentErrorText();
    }
    if (!self)
        co_return;
    const BotReporter &reporter = *_context.reporter;
    const QString error = reporter.redact(*failure);
    reporter.report(batch.errorReport + error);
    if (!batch.errorLog.isEmpty())
        reporter.log(LogLevel::error, batch.errorLog + error);
    co_await _context.sender->sendMessage(chatId, batch.errorChat + error);
}

QCoro::Task<std::optional<QString>> MediaIntake::_downloadFile(QString fileId, std::function<QString(qint64)> nameAt,
                                                               QString kind)
{
    if (!_context.sender->isConnected())
        co_return std::nullopt;
    QPointer<MediaIntake> self(this);
    std::optional<QString> failure;
    try {
        const TgFile file = co_await _context.sender->getFile(fileId);
        if (!self)
            co_return std::nullopt;
        if (!file.filePath || file.filePath->isEmpty()) {
            _context.reporter->report(QStringLiteral("No file path returned for ") + kind);
            co_return std::nullopt;
        }
        const TelegramClient::Download download = co_await _context.sender->downloadFile(*file.filePath);
        if (!self)
            co_return std::nullopt;
        if (download.httpStatus != 200) {
            _context.reporter->report(QStringLiteral("Failed to download %1: HTTP %2").arg(kind).arg(download.httpStatus));
            co_return std::nullopt;
        }
        if (const std::optional<QString> problem = _folder.prepare())
            throw std::runtime_error(problem->toStdString());
        // Named by the time of the download; a name already taken (two files of
        // the same name in one millisecond) takes the next millisecond.
        const QDir folder(_folder.path());
        qint64 msecs = QDateTime::currentMSecsSinceEpoch();
        QString path = folder.filePath(nameAt(msecs));
        while (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            path = folder.filePath(nameAt(++msecs));
        writeFile(path, download.body);
        co_return path;
    } catch (...) {
        failure = Async::currentErrorText();
    }
    if (self)
        _context.reporter->report(QStringLiteral("Error downloading ") + kind + QStringLiteral(": ") + *failure);
    co_return std::nullopt;
}

QCoro::Task<bool> MediaIntake::_prepareForMedia(qint64 chatId)
{
    QPointer<MediaIntake> self(this);
    if (const std::optional<QString> problem = _folder.prepare()) {
        _context.reporter->report(QStringLiteral("Media refused: ") + *problem);
        _context.reporter->log(LogLevel::warn, QStringLiteral("Media refused: ") + *problem);
        co_await _context.sender->sendMessage(chatId, QStringLiteral("Error: ") + *problem + QLatin1Char('.'));
        co_return false;
    }
    co_await _context.sender->sendChatAction(chatId, typingAction);
    co_return bool(self);
}
