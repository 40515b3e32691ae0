#include "telegram/AnswerOutbox.h"

#include "claude/LenientJson.h"
#include "platform/PrivateFolder.h"

#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using json = nlohmann::json;

namespace {

constexpr QFile::Permissions ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;

QByteArray lineOf(const json &value)
{
    return QByteArray::fromStdString(value.dump()) + '\n';
}

std::optional<qint64> integerField(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

} // namespace

AnswerOutbox::AnswerOutbox(QString folder, std::function<void(const QString &)> warn)
    : _folder(std::move(folder)), _warn(std::move(warn))
{
    if (!_folder.isEmpty())
        _path = _folder + QLatin1Char('/') + fileName;
}

AnswerOutbox::~AnswerOutbox()
{
    if (!_pending.isEmpty())
        sync();
}

bool AnswerOutbox::_open()
{
    if (_path.isEmpty())
        return false;
    if (_file.isOpen())
        return true;
    if (!PrivateFolder::make(_folder)) {
        _warn(QStringLiteral("Outbox folder could not be made: ") + _folder);
        return false;
    }
    _file.setFileName(_path);
    // Unbuffered: every write is one write(2), which outlives the process.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, ownerOnlyFile)) {
        _warn(QStringLiteral("Outbox could not be opened: ") + _file.errorString());
        return false;
    }
    _file.setPermissions(ownerOnlyFile);
    return true;
}

bool AnswerOutbox::_append(const QByteArray &bytes)
{
    if (!_open())
        return false;
    if (_file.write(bytes) != bytes.size()) {
        _warn(QStringLiteral("Outbox could not be written: ") + _file.errorString());
        return false;
    }
    _unsynced = true;
    return true;
}

bool AnswerOutbox::_compact()
{
    if (_path.isEmpty() || !PrivateFolder::make(_folder))
        return false;
    _file.close();
    QSaveFile out(_path);
    if (!out.open(QIODevice::WriteOnly)) {
        _warn(QStringLiteral("Outbox could not be rewritten: ") + out.errorString());
        return false;
    }
    for (const QByteArray &line : std::as_const(_pending))
        out.write(line);
    const bool written = out.commit();
    QFile::setPermissions(_path, ownerOnlyFile);
    _unsynced = false;
    if (!written)
        _warn(QStringLiteral("Outbox could not be rewritten: ") + out.errorString());
    return written;
}

QList<AnswerOutbox::Piece> AnswerOutbox::takeLeftOver(const QDateTime &now)
{
    QList<Piece> left;
    _pending.clear();
    if (_path.isEmpty())
        return left;
    QFile file(_path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return left;
    const QByteArray bytes = file.read(maxFileBytes);
    if (!file.atEnd())
        _warn(QStringLiteral("Outbox is larger than %1 bytes: the rest is passed over").arg(maxFileBytes));
    file.close();
    if (bytes.isEmpty())
        return left; // the usual case: everything was confirmed

    QMap<qint64, Piece> pieces;
    QMap<qint64, QByteArray> lines;
    qsizetype start = 0;
    int unreadable = 0;
    // A last line without its line break was torn by a kill: it is passed over.
    for (qsizetype end = bytes.indexOf('\n'); end >= 0; start = end + 1, end = bytes.indexOf('\n', start)) {
        const QByteArray line = bytes.mid(start, end - start);
        const json value = LenientJson::parse(std::string_view(line.constData(), size_t(line.size())));
        if (!value.is_object()) {
            ++unreadable;
            continue;
        }
        if (const std::optional<qint64> done = integerField(value, "done")) {
            pieces.remove(*done);
            lines.remove(*done);
            _lastId = std::max(_lastId, *done);
            continue;
        }
        const std::optional<qint64> id = integerField(value, "id");
        const std::optional<qint64> chat = integerField(value, "chat");
        const auto text = value.find("text");
        const auto ready = value.find("ready");
        if (!id || !chat || text == value.end() || !text->is_string() || ready == value.end() || !ready->is_string()) {
            ++unreadable;
            continue;
        }
        Piece piece;
        piece.id = *id;
        piece.answerId = integerField(value, "answer").value_or(*id);
        piece.chatId = *chat;
        piece.readyAt = QDateTime::fromString(QString::fromStdString(ready->get<std::string>()), Qt::ISODateWithMs);
        piece.text = QString::fromStdString(text->get<std::string>());
        if (!piece.readyAt.isValid()) {
            ++unreadable;
            continue;
        }
        _lastId = std::max(_lastId, *id);
        pieces.insert(piece.id, piece);
        lines.insert(piece.id, line + '\n');
    }
    if (unreadable > 0)
        _warn(QStringLiteral("Outbox: %1 line(s) that could not be read were passed over").arg(unreadable));

    int tooOld = 0;
    for (const Piece &piece : std::as_const(pieces)) {
        if (piece.readyAt.secsTo(now) > std::chrono::seconds(maxAge).count()) {
            ++tooOld;
            continue;
        }
        left.append(piece);
        _pending.insert(piece.id, lines.value(piece.id));
    }
    if (tooOld > 0)
        _warn(QStringLiteral("Outbox: %1 answer piece(s) older than 24 hours dropped").arg(tooOld));
    std::stable_sort(left.begin(), left.end(),
                     [](const Piece &a, const Piece &b) { return a.readyAt < b.readyAt; });
    _compact();
    return left;
}

QList<AnswerOutbox::Piece> AnswerOutbox::record(qint64 chatId, const QStringList &texts, const QDateTime &readyAt)
{
    QList<Piece> pieces;
    const QString ready = readyAt.toUTC().toString(Qt::ISODateWithMs);
    QByteArray bytes;
    // Ids grow across runs, and pieces written by an earlier run keep theirs.
    _lastId = std::max(_lastId + 1, readyAt.toMSecsSinceEpoch() * 1000) - 1;
    for (const QString &text : texts) {
        Piece piece{++_lastId, 0, chatId, readyAt, text, {}};
        piece.answerId = pieces.isEmpty() ? piece.id : pieces.first().id;
        pieces.append(piece);
    }
    if (_path.isEmpty())
        return pieces;
    QList<QByteArray> lines;
    for (const Piece &piece : std::as_const(pieces)) {
        lines.append(lineOf({{"id", piece.id}, {"answer", piece.answerId}, {"chat", piece.chatId},
                             {"ready", ready.toStdString()}, {"text", piece.text.toStdString()}}));
        bytes += lines.last();
    }
    const qint64 size = _file.isOpen() ? _file.size() : QFileInfo(_path).size();
    const bool fits = size + bytes.size() <= maxFileBytes;
    if (!fits && (!_compact() || QFileInfo(_path).size() + bytes.size() > maxFileBytes)) {
        _warn(QStringLiteral("Outbox is full: an answer is sent without being kept"));
        for (Piece &piece : pieces)
            piece.id = 0;
        return pieces;
    }
    if (!_append(bytes)) {
        for (Piece &piece : pieces)
            piece.id = 0;
        return pieces;
    }
    for (qsizetype i = 0; i < pieces.size(); ++i)
        _pending.insert(pieces[i].id, lines[i]);
    return pieces;
}

void AnswerOutbox::strand(const QList<Piece> &pieces)
{
    for (const Piece &piece : pieces) {
        if (_pending.contains(piece.id))
            _stranded.insert(piece.id, piece);
    }
}

QList<AnswerOutbox::Piece> AnswerOutbox::takeStranded()
{
    QList<Piece> pieces = _stranded.values(); // in id order, the order written
    _stranded.clear();
    return pieces;
}

void AnswerOutbox::markDone(qint64 id)
{
    _stranded.remove(id);
    if (id == 0 || !_pending.remove(id))
        return;
    if (_pending.isEmpty()) {
        // Nothing waits: the file starts again empty instead of growing.
        if (_open())
            _file.resize(0);
        return;
    }
    _append(lineOf({{"done", id}}));
}

void AnswerOutbox::sync()
{
    if (!_unsynced || !_file.isOpen())
        return;
    _unsynced = false;
#ifdef Q_OS_UNIX
    ::fsync(_file.handle());
#endif
}
