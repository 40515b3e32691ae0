// Media intake of TelegramBotService: photos, albums, documents and audio are
// downloaded into the media folder and handed to claude as a prompt naming the
// local files.

#include "telegram/TelegramBotService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <stdexcept>

namespace {

const QString typingAction = QStringLiteral("typing");

// Reads the message as UTF-8, which matches the toStdString calls that build the exceptions in
// this file, so non-ASCII file names survive the trip through std::runtime_error.
QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// An empty caption counts as none, so the handlers fall back to their default prompt and do not
// hand claude an empty one.
bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// Writes bytes unchanged to a new file at path (never through something that
// is there already); throws with the reason when that fails.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Nothing is removed in this branch: when the open fails because the path is taken, the
        // file there belongs to something else.
        const QString reason = file.errorString();
        throw std::runtime_error(("cannot write " + path + ": " + reason).toStdString());
    }
    // write returns -1 on an error and may return fewer bytes than asked for; the comparison with
    // the full size catches both.
    if (file.write(bytes) != bytes.size()) {
        // Read before close, which resets the error string.
        const QString reason = file.errorString();
        file.close();
        // This file was created by the open above, so the incomplete copy can be deleted without
        // touching an older one.
        QFile::remove(path);
        throw std::runtime_error(("cannot write " + path + ": " + reason).toStdString());
    }
    file.close();
}

} // namespace

// ---- naming

bool TelegramBotService::_isSupportedDocument(const std::optional<QString> &fileName)
{
    if (!fileName)
        return false;
    // A name whose only dot leads it (".pdf") is a hidden file without extension.
    const qsizetype dot = fileName->lastIndexOf(QLatin1Char('.'));
    // Covers a name without a dot as well, where lastIndexOf gives -1.
    if (dot <= 0)
        return false;
    // The entries must be lower case and start with the dot, because they are compared with the
    // lowered tail of the name.
    static const QStringList supported = {
        QStringLiteral(".pdf"), QStringLiteral(".doc"), QStringLiteral(".docx"), QStringLiteral(".rtf"),
        QStringLiteral(".md"),  QStringLiteral(".mov"), QStringLiteral(".mp4"),  QStringLiteral(".m4a"),
        QStringLiteral(".txt"), QStringLiteral(".json"), QStringLiteral(".ips"), QStringLiteral(".zip")};
    // The tail starts at the last dot and includes it: "Report.PDF" becomes ".pdf" and is
    // accepted, while "a.pdf.exe" becomes ".exe" and is not.
    return supported.contains(fileName->mid(dot).toLower());
}

// Reduces a name given by the sender to a bare file name, or returns the fallback when nothing
// usable is left.
QString TelegramBotService::_safeMediaFileName(const QString &fileName, const QString &fallback)
{
    // The name comes from the sender: only its last segment is used, under
    // either separator, so that the download always lands in the media folder.
    const qsizetype cut = std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    // Without a separator cut is -1 and the whole name is kept. "../../a.pdf" gives "a.pdf",
    // "x\b.txt" gives "b.txt", and "dir/" gives an empty name, which ends in the fallback.
    QString name = fileName.mid(cut + 1);
    // Done before the test for dots, so that a name of two dots with a NUL between them is
    // recognised as ".." below.
    name.remove(QChar(0));
    // A name made of dots alone, such as "." or "..", refers to a directory and not to a file.
    // ".pdf" has other characters and stays as it is.
    bool onlyDots = true;
    for (const QChar c : std::as_const(name))
        onlyDots = onlyDots && c == QLatin1Char('.');
    return onlyDots ? fallback : name; // also covers the empty name
}

// ---- photos and albums

QCoro::Task<> TelegramBotService::_handlePhoto(qint64 chatId, TgMessage message)
{
    // last() below needs a list that is not empty.
    if (message.photo.isEmpty())
        co_return;
    // Telegram lists the sizes from smallest to largest.
    const QString fileId = message.photo.last().fileId;

    // A photo outside an album is processed at once. Telegram delivers an album as separate
    // messages that share a media group ID, so those are collected in _pendingMediaGroups until
    // the timer fires.
    if (!message.mediaGroupId) {
        const QString caption =
            hasText(message.caption) ? *message.caption : QStringLiteral("Please analyze this image");
        QStringList fileIds{fileId};
        co_await _processPhotos(chatId, std::move(fileIds), caption);
        co_return;
    }

    const QString mediaGroupId = *message.mediaGroupId;
    auto it = _pendingMediaGroups.find(mediaGroupId);
    if (it == _pendingMediaGroups.end()) {
        PendingMediaGroup group;
        if (hasText(message.caption))
            group.caption = message.caption;
        // Started for the first photo and not restarted by later ones, so the window counts from
        // the first arrival. The IDs are captured by value because this call has long returned
        // when the timer fires, and the coroutine is passed to _detach because a timer callback
        // cannot await it.
        group.timer = _startAlbumTimer([this, chatId, mediaGroupId] {
            _detach(_processMediaGroup(chatId, mediaGroupId), QStringLiteral("Album processing"));
        });
        // Reassigns the iterator, so that the lines below reach the group whether it was found or
        // has just been added.
        it = _pendingMediaGroups.insert(mediaGroupId, std::move(group));
    }
    it->fileIds.append(fileId);
    // The first caption that is not empty wins. For the photo that opened the group this changes
    // nothing, as its caption is already set.
    if (hasText(message.caption) && !it->caption)
        it->caption = message.caption;
}

// Starts the collecting window shared by photo and document albums. The caller keeps the returned
// pointer in its group so that _stopAlbumTimer can dispose of the timer later.
QPointer<QTimer> TelegramBotService::_startAlbumTimer(std::function<void()> onDue)
{
    // Owned by the service: a service that goes away takes its waiting albums
    // with it, and a stopped one finds no client when the timer fires.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // Qt's default coarse timer may deviate by about five percent of the interval; the precise
    // type keeps to milliseconds where the system can.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(_environment.timings.albumWindow);
    // Passing the service as context object ties the connection to its lifetime, so the callback
    // cannot run on a deleted service.
    connect(timer, &QTimer::timeout, this, std::move(onDue));
    timer->start();
    return timer;
}

void TelegramBotService::_stopAlbumTimer(QPointer<QTimer> timer)
{
    // The pointer is null when the timer has already been deleted, for example together with its
    // parent.
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater(); // may be inside its own timeout signal
}

// Closes an album and passes its photos on. A second call for the same group finds no entry and
// does nothing.
QCoro::Task<> TelegramBotService::_processMediaGroup(qint64 chatId, QString mediaGroupId)
{
    const auto it = _pendingMediaGroups.find(mediaGroupId);
    if (it == _pendingMediaGroups.end())
        co_return;
    // Moved out first, because erase invalidates the iterator. The entry leaves the map before the
    // first await, so a photo that arrives later opens a new group and does not alter the one
    // being processed.
    PendingMediaGroup group = std::move(*it);
    _pendingMediaGroups.erase(it);
    _stopAlbumTimer(group.timer);
    const QString caption = group.caption ? *group.caption : QStringLiteral("Please analyze these images");
    co_await _processPhotos(chatId, group.fileIds, caption);
}

// Common path for single photos and albums: check the connection and the folder, show "typing",
// refuse if claude is busy, download one photo after another, then hand the caption and local
// paths to _handleMessageWithImages.
QCoro::Task<> TelegramBotService::_processPhotos(qint64 chatId, QStringList fileIds, QString caption)
{
    if (!_sender->isConnected())
        co_return;
    QPointer<TelegramBotService> self(this);

    _report(QStringLiteral("Received %1 photo(s) with caption: \"").arg(fileIds.size()) + _truncate(caption, 30)
            + QLatin1Char('"'));
    if (co_await _refuseWithoutMediaFolder(chatId))
        co_return;
    co_await _sender->sendChatAction(chatId, typingAction);
    if (!self)
        co_return;
    // Tested before the downloads, so no files are fetched for a prompt that would be turned away.
    if (_claudeBusy()) {
        co_await _sender->sendMessage(chatId, busyNotice);
        co_return;
    }

    QString failure;
    try {
        QStringList paths;
        for (int index = 0; index < fileIds.size(); ++index) {
            // The index goes into the file name along with the time, as photos of one album may be
            // fetched in quick succession and writeFile refuses a path that already exists.
            const std::optional<QString> path = co_await _downloadPhoto(fileIds.at(index), index);
            if (!self)
                co_return;
            // A photo that could not be fetched is skipped and the rest go on: with two of three
            // downloaded, claude gets two paths. The failure reply below is sent when none
            // arrived.
            if (path)
                paths.append(*path);
        }
        if (paths.isEmpty()) {
            co_await _sender->sendMessage(chatId, QStringLiteral("Failed to download photo(s)"));
            co_return;
        }
        _report(QStringLiteral("Downloaded %1 photo(s)").arg(paths.size()));
        co_await _handleMessageWithImages(chatId, caption, paths);
        co_return;
    } catch (const std::exception &e) {
        // Kept for use after the handler, where co_await is allowed again.
        failure = errorText(e);
    }
    // An exception can also arrive after the service has gone, so this test has to come before
    // _redact and the other members.
    if (!self)
        co_return;
    failure = _redact(failure);
    _report(QStringLiteral("Photo processing error: ") + failure);
    co_await _sender->sendMessage(chatId, QStringLiteral("Failed to process photo(s): ") + failure);
}

QCoro::Task<std::optional<QString>> TelegramBotService::_downloadPhoto(QString fileId, int index)
{
    const QString name = MediaFolder::photoName(QDateTime::currentMSecsSinceEpoch(), index);
    co_return co_await _downloadFile(fileId, name, QStringLiteral("photo"));
}

// ---- documents and audio

void TelegramBotService::_addToDocumentGroup(qint64 chatId, TgMessage message)
{
    // Both fields are read without a further check below; a message lacking either one is ignored.
    if (!message.document || !message.mediaGroupId)
        return;
    const QString mediaGroupId = *message.mediaGroupId;
    // Works like the photo albums in _handlePhoto, but on a map of its own, because documents
    // carry a file name besides the ID.
    auto it = _pendingDocumentGroups.find(mediaGroupId);
    if (it == _pendingDocumentGroups.end()) {
        PendingDocumentGroup group;
        if (hasText(message.caption))
            group.caption = message.caption;
        group.timer = _startAlbumTimer([this, chatId, mediaGroupId] {
            _detach(_processDocumentGroup(chatId, mediaGroupId), QStringLiteral("Document album processing"));
        });
        it = _pendingDocumentGroups.insert(mediaGroupId, std::move(group));
    }
    const TgDocument &document = *message.document;
    // A document without a name is stored as "document", which then serves both for the local file
    // and in the default prompt.
    it->documents.append({document.fileId, document.fileName.value_or(QStringLiteral("document"))});
    if (hasText(message.caption) && !it->caption)
        it->caption = message.caption;
}

// The counterpart of _processMediaGroup for documents, with the downloads and error handling
// included. It takes the group out of the map before the first await, so later arrivals cannot
// change it.
QCoro::Task<> TelegramBotService::_processDocumentGroup(qint64 chatId, QString mediaGroupId)
{
    const auto it = _pendingDocumentGroups.find(mediaGroupId);
    if (it == _pendingDocumentGroups.end())
        co_return;
    PendingDocumentGroup group = std::move(*it);
    _pendingDocumentGroups.erase(it);
    _stopAlbumTimer(group.timer);

    // Stopped while the album was being collected: nobody to answer.
    if (!_sender->isConnected())
        co_return;
    QPointer<TelegramBotService> self(this);
    // A busy claude ends the album here: its entry has already left the map, so the files have to
    // be sent again.
    if (_claudeBusy()) {
        co_await _sender->sendMessage(chatId, busyNotice);
        co_return;
    }
    _report(QStringLiteral("Processing %1 document(s)").arg(group.documents.size()));
    if (co_await _refuseWithoutMediaFolder(chatId))
        co_return;
    co_await _sender->sendChatAction(chatId, typingAction);
    if (!self)
        co_return;

    QString failure;
    try {
        QStringList paths;
        QStringList names;
        // The group lives in the coroutine frame, so the references handed out by this loop stay
        // valid across the awaits.
        for (const PendingDocument &document : std::as_const(group.documents)) {
            const std::optional<QString> path = co_await _downloadDocument(document.fileId, document.fileName);
            if (!self)
                co_return;
            // The name is added together with its path, so the default prompt lists just the files
            // that arrived. If "a.pdf" succeeds and "b.txt" fails, it ends in "a.pdf".
            if (path) {
                paths.append(*path);
                names.append(document.fileName);
            }
        }
        if (paths.isEmpty()) {
            co_await _sender->sendMessage(chatId, QStringLiteral("Failed to download document(s)."));
            co_return;
        }
        _report(QStringLiteral("Downloaded %1 document(s)").arg(paths.size()));
        // No test for an empty caption is needed, because _addToDocumentGroup stores none.
        const QString prompt = group.caption ? *group.caption
                                             : QStringLiteral("Please analyze these files: ") + names.join(QStringLiteral(", "));
        co_await _handleMessageWithImages(chatId, prompt, paths);
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    failure = _redact(failure);
    _report(QStringLiteral("Document group processing error: ") + failure);
    _log(LogLevel::error, QStringLiteral("Document group error: ") + failure);
    co_await _sender->sendMessage(chatId, QStringLiteral("Failed to process documents: ") + failure);
}

// Handles one document on its own: folder check, download, then a prompt made from the caption or,
// without one, from the file's name.
QCoro::Task<> TelegramBotService::_handleDocument(qint64 chatId, TgDocument document, std::optional<QString> caption)
{
    if (!_sender->isConnected())
        co_return;
    QPointer<TelegramBotService> self(this);

    const QString name = document.fileName.value_or(QStringLiteral("document"));
    _report(QStringLiteral("Received document: ") + name);
    _log(LogLevel::info, QStringLiteral("Document received: ") + name);
    if (co_await _refuseWithoutMediaFolder(chatId))
        co_return;
    co_await _sender->sendChatAction(chatId, typingAction);
    if (!self)
        co_return;

    QString failure;
    try {
        const std::optional<QString> path = co_await _downloadDocument(document.fileId, name);
        if (!self)
            co_return;
        if (!path) {
            co_await _sender->sendMessage(chatId, QStringLiteral("Failed to download document."));
            co_return;
        }
        _report(QStringLiteral("Downloaded document to ") + *path);
        // The prompt shows the name as the sender gave it, while the local file gets the name
        // built in _downloadDocument. The path is passed separately, so the two need not match.
        const QString prompt = hasText(caption) ? *caption : QStringLiteral("Please analyze this file: ") + name;
        QStringList paths{*path};
        co_await _handleMessageWithImages(chatId, prompt, std::move(paths));
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    failure = _redact(failure);
    _report(QStringLiteral("Document processing error: ") + failure);
    _log(LogLevel::error, QStringLiteral("Document error: ") + failure);
    co_await _sender->sendMessage(chatId, QStringLiteral("Failed to process document: ") + failure);
}

// Takes the same steps as _handleDocument, but receives the file ID and name separately and uses
// its own wording and fallback name.
QCoro::Task<> TelegramBotService::_handleAudioFile(qint64 chatId, QString fileId, QString fileName,
                                                   std::optional<QString> caption)
{
    if (!_sender->isConnected())
        co_return;
    QPointer<TelegramBotService> self(this);

    _report(QStringLiteral("Received audio: ") + fileName);
    _log(LogLevel::info, QStringLiteral("Audio received: ") + fileName);
    if (co_await _refuseWithoutMediaFolder(chatId))
        co_return;
    co_await _sender->sendChatAction(chatId, typingAction);
    if (!self)
        co_return;

    QString failure;
    try {
        // Named here so that a name reduced to nothing falls back to "audio",
        // not to the document default of the shared download.
        const std::optional<QString> path =
            co_await _downloadDocument(fileId, _safeMediaFileName(fileName, QStringLiteral("audio")));
        if (!self)
            co_return;
        if (!path) {
            co_await _sender->sendMessage(chatId, QStringLiteral("Failed to download audio file."));
            co_return;
        }
        _report(QStringLiteral("Downloaded audio to ") + *path);
        // Uses the name as received, not the cleaned one that was used for the download.
        const QString prompt =
            hasText(caption) ? *caption : QStringLiteral("Please analyze this audio file: ") + fileName;
        QStringList paths{*path};
        co_await _handleMessageWithImages(chatId, prompt, std::move(paths));
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    failure = _redact(failure);
    _report(QStringLiteral("Audio processing error: ") + failure);
    _log(LogLevel::error, QStringLiteral("Audio error: ") + failure);
    co_await _sender->sendMessage(chatId, QStringLiteral("Failed to process audio: ") + failure);
}

// Cleans the name and combines it with the current time before downloading. An audio name has been
// cleaned once already; a second pass leaves such a name unchanged.
QCoro::Task<std::optional<QString>> TelegramBotService::_downloadDocument(QString fileId, QString fileName)
{
    const QString name = MediaFolder::fileName(QDateTime::currentMSecsSinceEpoch(),
                                               _safeMediaFileName(fileName, QStringLiteral("document")));
    co_return co_await _downloadFile(fileId, name, QStringLiteral("document"));
}

// ---- download

QCoro::Task<bool> TelegramBotService::_refuseWithoutMediaFolder(qint64 chatId)
{
    // Returns the problem as text, or nothing when the folder is ready. In the ready case this
    // coroutine awaits nothing, so callers may go on using members without testing self; in the
    // other case the sender has been told and they just return.
    const std::optional<QString> problem = _mediaFolder.prepare();
    if (!problem)
        co_return false;
    _report(QStringLiteral("Media refused: ") + *problem);
    _log(LogLevel::warn, QStringLiteral("Media refused: ") + *problem);
    // Adds the full stop itself, so the problem text should come without one.
    co_await _sender->sendMessage(chatId, QStringLiteral("Error: ") + *problem + QLatin1Char('.'));
    co_return true;
}

// Fetches a file in Telegram's two steps: getFile turns the ID into a server path, and
// downloadFile gets the bytes. Failures caught here are reported and come back as nullopt, so an
// album can skip one file and carry on. The kind is used for the report wording.
QCoro::Task<std::optional<QString>> TelegramBotService::_downloadFile(QString fileId, QString localName, QString kind)
{
    if (!_sender->isConnected())
        co_return std::nullopt;
    QPointer<TelegramBotService> self(this);

    QString failure;
    try {
        const TgFile file = co_await _sender->getFile(fileId);
        if (!self)
            co_return std::nullopt;
        // The path is optional in Telegram's answer, and without it there is nothing to download.
        if (!file.filePath || file.filePath->isEmpty()) {
            _report(QStringLiteral("No file path returned for ") + kind);
            co_return std::nullopt;
        }
        const TelegramClient::Download download = co_await _sender->downloadFile(*file.filePath);
        if (!self)
            co_return std::nullopt;
        // An HTTP error does not have to arrive as an exception, so the status is tested before
        // the body is written; otherwise an error page could be saved as the file.
        if (download.httpStatus != 200) {
            _report(QStringLiteral("Failed to download %1: HTTP %2").arg(kind).arg(download.httpStatus));
            co_return std::nullopt;
        }
        // Checked again although the callers did so earlier, because time has passed during the
        // awaits and the folder may have changed. The throw leads to the handler below, as does
        // one from writeFile.
        if (const std::optional<QString> problem = _mediaFolder.prepare())
            throw std::runtime_error(problem->toStdString());
        const QString path = QDir(_tempImageDir).filePath(localName);
        writeFile(path, download.body);
        co_return path;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // Without the service there is nobody to report to, but the caller still gets nullopt and
    // finds out through its own self test.
    if (self)
        _report(QStringLiteral("Error downloading ") + kind + QStringLiteral(": ") + _redact(failure));
    co_return std::nullopt;
}
