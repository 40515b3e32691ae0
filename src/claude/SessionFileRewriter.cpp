#include "claude/SessionFileRewriter.h"

#include "claude/ClaudeError.h"
#include "claude/JsonBytes.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 kChunkBytes = 1 << 20;
constexpr size_t kFlushBytes = 1 << 20;

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

// A thinking block needs the words "assistant" and "thinking" in the line,
// unless they are spelled with \u escapes. Saves decoding most lines.
bool mayHoldThinking(std::string_view line)
{
    return (contains(line, "thinking") && contains(line, "assistant")) || contains(line, "\\u");
}

// Whether pruning would write line back byte for byte: it holds nothing that
// pruning empties, and it is already in the compact form a rewritten line gets
// (claude writes its lines that way). Most lines of a session are like that;
// they are only checked, in one pass that also finds them to be UTF-8, and
// copied, which keeps a prune close to the speed of copying the file.
// Anything unusual is left to the full rewrite.
bool pruneLeavesAsIs(std::string_view line)
{
    const char *p = line.data();
    const char *end = p + line.size();
    while (p < end) {
        // Between strings: ASCII without white space or backslashes.
        for (; p < end && *p != '"'; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c <= ' ' || c == '\\' || c >= 0x80)
                return false;
        }
        if (p == end)
            break;
        const char *q = p + 1;
        // The names of what pruning empties (all three of nine letters).
        if (end - q >= 10 && q[9] == '"'
            && (std::memcmp(q, "signature", 9) == 0 || std::memcmp(q, "newString", 9) == 0
                || std::memcmp(q, "oldString", 9) == 0))
            return false;
        // A string: well-formed UTF-8 and only the short escapes
        // JSON.stringify writes. A \u escape could spell a member name or be
        // written another way.
        for (;;) {
            q = JsonBytes::findStringStop(q, end);
            if (q == end)
                return false;
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"')
                break;
            if (c == '\\') {
                if (end - q < 2)
                    return false;
                switch (q[1]) {
                case '"':
                case '\\':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    q += 2;
                    continue;
                default:
                    return false;
                }
            }
            if (c < 0x20)
                return false;
            const int length = JsonBytes::utf8Sequence(q, end);
            if (!length)
                return false;
            q += length;
        }
        p = q + 1;
    }
    return true;
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// The system's reason for error, or fallback when it gave none.
QString reason(int error, const QString &fallback)
{
    return error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : fallback;
}

// Copies from to a new file to and syncs it to disk. Gives 0 or the errno.
int copyAndSync(const QString &from, const QString &to)
{
    const int in = ::open(nativePath(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(nativePath(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    std::vector<char> buffer(static_cast<size_t>(kChunkBytes));
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && !error;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error)
            break;
    }
    if (!error && ::fsync(out) != 0)
        error = errno;
    ::close(in);
    if (::close(out) != 0 && !error)
        error = errno;
    if (error)
        ::unlink(nativePath(to).constData());
    return error;
}

// Makes a rename or a new name in folder last across a crash.
void syncFolder(const QString &folder)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

SessionFileRewriter::SessionFileRewriter(QString path, Operation operation, qint64 minLineChars)
    : _path(std::move(path)), _operation(operation), _minLineChars(minLineChars)
{
}

SessionFileRewriter::~SessionFileRewriter() = default;

QString SessionFileRewriter::backupPath(const QString &path, const QDateTime &time, int attempt)
{
    QString backup = path + QStringLiteral(".bak.") + time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (attempt > 1)
        backup += QLatin1Char('-') + QString::number(attempt);
    return backup;
}

QString SessionFileRewriter::run()
{
    _open();
    if (_operation == Operation::Prune)
        _findLastThinkingLine();
    _rewriteAll();
    const QString backup = _keepOriginal();
    _commit();
    _carryOverLateLines();
    return QFileInfo(backup).fileName();
}

void SessionFileRewriter::_open()
{
    _in.setFileName(_path);
    if (!_in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ClaudeError(QStringLiteral("Cannot read session file: ") + _in.errorString());

    _initialSize = _in.size();

    // Write where a symbolic link points, so the link stays a link.
    const QFileInfo info(_path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : _path;
    _out = std::make_unique<QSaveFile>(target);
    // Unbuffered: a failed write reports the system's reason at once.
    errno = 0;
    _writer = _out.get(); // its error text is the reason when the system gives none
    errno = 0;
    if (!_out->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        _writeFailed(QStringLiteral("Cannot write session file: "), errno);
}

void SessionFileRewriter::_findLastThinkingLine()
{
    const qint64 size = _initialSize;
    if (size == 0)
        return;
    _backLineEnd = size;
    _readBlockEndingAt(size);
    // A final line break does not start another line.
    if (_block[size_t(size - 1 - _blockStart)] == '\n')
        _backLineEnd = size - 1;

    std::string_view line;
    qint64 lineStart = 0;
    while (_previousLine(line, lineStart)) {
        if (!mayHoldThinking(line))
            continue;
        const size_t mark = _sink.size();
        const bool found = _editor.prune(line, _sink, false, false).hasThinkingBlock;
        _sink.truncate(mark);
        if (found) {
            _lastThinkingLine = lineStart;
            break;
        }
    }
    std::vector<char>().swap(_block);
    std::string().swap(_backLine);
    if (!_in.seek(0))
        _readFailed();
}

void SessionFileRewriter::_readBlockEndingAt(qint64 end)
{
    _blockStart = qMax<qint64>(0, end - kChunkBytes);
    _blockEnd = end;
    _block.resize(size_t(end - _blockStart));
    if (!_in.seek(_blockStart) || _in.read(_block.data(), end - _blockStart) != end - _blockStart)
        _readFailed();
}

bool SessionFileRewriter::_previousLine(std::string_view &line, qint64 &lineStart)
{
    if (_backDone)
        return false;
    qint64 searchEnd = _backLineEnd;
    qint64 lineBreak = -1;
    for (;;) {
        if (searchEnd <= _blockStart || searchEnd > _blockEnd)
            _readBlockEndingAt(searchEnd);
        const size_t hit = std::string_view(_block.data(), size_t(searchEnd - _blockStart)).rfind('\n');
        if (hit != std::string_view::npos) {
            lineBreak = _blockStart + qint64(hit);
            break;
        }
        if (_blockStart == 0)
            break;
        searchEnd = _blockStart;
    }
    lineStart = lineBreak + 1;
    const qint64 length = _backLineEnd - lineStart;
    if (lineStart >= _blockStart && _backLineEnd <= _blockEnd) {
        line = std::string_view(_block.data() + (lineStart - _blockStart), size_t(length));
    } else {
        _backLine.resize(size_t(length));
        if (!_in.seek(lineStart) || _in.read(_backLine.data(), length) != length)
            _readFailed();
        line = _backLine;
    }
    _backLineEnd = lineBreak;
    _backDone = lineBreak < 0;
    return true;
}

void SessionFileRewriter::_rewriteAll()
{
    _chunk.resize(size_t(kChunkBytes));
    _rewriteAvailable();
    // The long sync of the new file comes before the last looks for appended
    // lines, so that the time between them and the rename stays short.
    _flush();
    if (::fsync(_out->handle()) != 0)
        _writeFailed(QStringLiteral("Cannot write session file: "), errno);
    while (_rewriteAvailable()) {
    }
    // A last line without a line break is a line too.
    if (!_carry.empty()) {
        _rewriteLine(_carry.view());
        _carry.clear();
    }
    // Lines are joined by line breaks and end with one, even when there are none.
    if (_lines == 0)
        _sink.put('\n');
    _flush();
}

bool SessionFileRewriter::_rewriteAvailable()
{
    bool any = false;
    for (;;) {
        const qint64 got = _in.read(_chunk.data(), kChunkBytes);
        if (got < 0)
            _readFailed();
        if (got == 0)
            return any;
        any = true;
        const char *p = _chunk.data();
        const char *end = p + got;
        while (p < end) {
            const auto *lineBreak = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!lineBreak) {
                _carry.append(p, size_t(end - p));
                break;
            }
            if (_carry.empty()) {
                _rewriteLine(std::string_view(p, size_t(lineBreak - p)));
            } else {
                _carry.append(p, size_t(lineBreak - p));
                _rewriteLine(_carry.view());
                _carry.clear();
            }
            p = lineBreak + 1;
        }
    }
}

QString SessionFileRewriter::_keepOriginal()
{
    // The original's content stays under the backup name: a second link to
    // it costs nothing and needs no copy. Only where the file system has no
    // hard links is it copied, and synced before the new file replaces it.
    const QString source = _out->fileName();
    const QDateTime now = QDateTime::currentDateTime();
    for (int attempt = 1;; ++attempt) {
        const QString backup = backupPath(_path, now, attempt);
        int error = 0;
        if (::link(nativePath(source).constData(), nativePath(backup).constData()) != 0) {
            error = errno;
            if (error != EEXIST)
                error = copyAndSync(source, backup);
        }
        if (error == 0) {
            _keptAs = backup;
            return backup;
        }
        if (error != EEXIST || attempt >= 1000)
            _writeFailed(QStringLiteral("Cannot back up session file: "), error);
    }
}

void SessionFileRewriter::_rewriteLine(std::string_view line)
{
    if (_operation == Operation::Prune) {
        // Lines appended during the rewrite are the newest of the conversation.
        const bool keepSignatures = _lineStart == _lastThinkingLine || _lineStart >= _initialSize;
        if (pruneLeavesAsIs(line)) {
            _sink.append(line);
            _sink.put('\n');
        } else if (const auto outcome = _editor.prune(line, _sink, !keepSignatures);
                   outcome.decoded) {
            _signaturesRemoved += outcome.signaturesBlanked;
            _dedupedFields += outcome.editCopiesBlanked;
            _sink.put('\n');
        } else {
            _passOn(line);
        }
    } else {
        // Characters are UTF-16 code units; a line has at least as many bytes.
        qint64 characters = 0;
        if (qint64(line.size()) < _minLineChars
            || (JsonBytes::measureUtf8(line, characters) && characters < _minLineChars)) {
            _passOn(line);
        } else {
            const size_t mark = _sink.size();
            const auto outcome = _editor.stub(line, _sink);
            if (outcome.decoded && outcome.isObject) {
                if (outcome.stubbed)
                    ++_stubbed;
                _sink.put('\n');
            } else {
                _sink.truncate(mark);
                _passOn(line);
            }
        }
    }
    _lineStart += qint64(line.size()) + 1;
    ++_lines;
    if (_sink.size() >= kFlushBytes)
        _flush();
}

// Writes a line back as it was, once it is known to be UTF-8.
void SessionFileRewriter::_passOn(std::string_view line)
{
    const qint64 invalid = JsonBytes::firstInvalidUtf8(line);
    if (invalid >= 0)
        _notUtf8(_lineStart + invalid);
    _sink.append(line);
    _sink.put('\n');
}

void SessionFileRewriter::_flush()
{
    if (_sink.size() == 0)
        return;
    errno = 0;
    const qint64 at = _writer->pos();
    if (_writer->write(_sink.data(), qint64(_sink.size())) != qint64(_sink.size()))
        _writeFailed(QStringLiteral("Cannot write session file: "), errno);
#ifdef __linux__
    // Start writing this part to disk now, while the next is being rewritten:
    // the sync before the swap then has little left to wait for.
    ::sync_file_range(_writer->handle(), at, qint64(_sink.size()), SYNC_FILE_RANGE_WRITE);
#endif
    _sink.clear();
}

void SessionFileRewriter::_commit()
{
    const QString target = _out->fileName();
    const QFile::Permissions permissions = QFile::permissions(target);
    if (permissions)
        _out->setPermissions(permissions);
    errno = 0;
    if (!_out->commit())
        _writeFailed(QStringLiteral("Cannot write session file: "), errno);
    if (permissions && QFile::permissions(target) != permissions)
        QFile::setPermissions(target, permissions);
    // The backup's name and the rename, both in this folder, last from here on.
    syncFolder(QFileInfo(target).path());
    if (QFileInfo(_keptAs).path() != QFileInfo(target).path())
        syncFolder(QFileInfo(_keptAs).path());
}

void SessionFileRewriter::_carryOverLateLines()
{
    // Still open on the original, now the backup: anything that reached it
    // after the last look belongs at the end of the new file.
    if (_in.size() <= _in.pos()) {
        _in.close();
        return;
    }
    _late = std::make_unique<QFile>(_out->fileName());
    errno = 0;
    if (!_late->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        _writeFailed(QStringLiteral("Cannot write session file: "), errno);
    _writer = _late.get();
    _rewriteAvailable();
    if (!_carry.empty()) {
        _rewriteLine(_carry.view());
        _carry.clear();
    }
    _flush();
    _in.close();
}

void SessionFileRewriter::_readFailed()
{
    throw ClaudeError(QStringLiteral("Cannot read session file: ") + _in.errorString());
}

void SessionFileRewriter::_writeFailed(const QString &what, int error)
{
    throw ClaudeError(what + reason(error, _writer ? _writer->errorString() : QString()));
}

void SessionFileRewriter::_notUtf8(qint64 offset)
{
    throw ClaudeError(QStringLiteral("Session file is not valid UTF-8 (byte %1)").arg(offset));
}
