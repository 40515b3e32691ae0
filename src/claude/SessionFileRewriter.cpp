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
    : _path(std::move(path)), _operation(operation), _minLineChars(minLineChars),
      _scanner(operation == Operation::Prune ? UnchangedLineScanner::Edit::Prune : UnchangedLineScanner::Edit::Stub)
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
    _output = std::make_unique<BufferedFileWriter>(_out->handle());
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
    ByteSink scratch;
    while (_previousLine(line, lineStart)) {
        if (!mayHoldThinking(line))
            continue;
        scratch.clear();
        if (_editor.prune(line, scratch, false, false).hasThinkingBlock) {
            _lastThinkingLine = lineStart;
            break;
        }
    }
    std::vector<char>().swap(_block);
    std::string().swap(_backLine);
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
    _rewriteAvailable();
    // The long sync of the new file comes before the last looks for appended
    // lines, so that the time between them and the rename stays short.
    _checkOutput(_output->flush());
    if (::fsync(_out->handle()) != 0)
        _writeFailed(QStringLiteral("Cannot write session file: "), errno);
    while (_rewriteAvailable()) {
    }
    _rewriteLastLine();
    // Lines are joined by line breaks and end with one, even when there are none.
    if (_lines == 0)
        _output->bytes().put('\n');
    _checkOutput(_output->flush());
}

bool SessionFileRewriter::_rewriteAvailable()
{
    bool any = false;
    for (;;) {
        _handOnScanned();
        if (_readMore(_keepFrom()) > 0) {
            // An unfinished line may have been read again: only bytes past
            // those read before are new.
            any = any || _window.end() > _readTo;
            _readTo = qMax(_readTo, _window.end());
            _rewriteWindow();
            continue;
        }
        // Nothing more for now. The scan may have stopped short of the end
        // to look ahead: whatever whole lines are left go to the editor.
        for (qint64 before = -1; before != _lineStart && _scanAt < _window.end();) {
            before = _lineStart;
            _takeBackScanned();
            _findingEnd = true;
            _rewriteWindow();
        }
        // An unfinished line is scanned again from its start once more comes.
        _takeBackScanned();
        _findingEnd = false;
        _scanAt = _lineStart;
        _scanner.startLine();
        return any;
    }
}

// Where the bytes kept in the window start: a short line stays in memory
// whole, and so does one that could not be taken back; of a long one, only
// what the scan has not passed yet. (A long line the editor needs is read
// again, whole, once its end is known: that costs less than growing the
// window to hold it on the way.)
qint64 SessionFileRewriter::_keepFrom() const
{
    if (_lineStart >= _window.start() && (!_mayTakeBack || _scanAt - _lineStart <= readBytes))
        return _lineStart;
    return _scanAt;
}

// Of a line too long to keep in memory, what the scan passed goes on to the
// new file before the window moves on, unless the line needs the editor.
void SessionFileRewriter::_handOnScanned()
{
    if (!_mayTakeBack || _findingEnd || _scanner.holdsEdits() || _keepFrom() == _lineStart || _scanAt <= _handedOnTo)
        return;
    if (_handedOnTo == _lineStart)
        _lineOutput = _output->position();
    _output->append(_at(_handedOnTo), size_t(_scanAt - _handedOnTo));
    _handedOnTo = _scanAt;
}

void SessionFileRewriter::_takeBackScanned()
{
    if (_handedOnTo == _lineStart)
        return;
    _output->rollBack(_lineOutput);
    _handedOnTo = _lineStart;
}

qint64 SessionFileRewriter::_readMore(qint64 keepFrom)
{
    // The window's bytes are about to move.
    _output->releaseMemory();
    const qint64 got = _window.readMore(_in.handle(), keepFrom);
    if (got < 0)
        _readFailed(errno);
    return got;
}

// Makes the window hold the bytes from from to to, reading them again where needed.
void SessionFileRewriter::_readWhole(qint64 from, qint64 to)
{
    if (from >= _window.start() && to <= _window.end())
        return;
    _output->releaseMemory();
    if (!_window.readRange(_in.handle(), from, to))
        _readFailed(errno);
}

// Rewrites the lines of the window, up to where the next line needs more bytes.
void SessionFileRewriter::_rewriteWindow()
{
    for (;;) {
        if (!_findingEnd) {
            const char *from = _at(_scanAt);
            const char *at = from;
            const auto stop = _scanner.scan(at, _at(_window.end()));
            _scanAt += at - from;
            if (stop == UnchangedLineScanner::Stop::NeedMore)
                return;
            if (stop == UnchangedLineScanner::Stop::LineEnd && !_scanner.holdsEdits()) {
                const qint64 next = _scanAt + 1;
                Q_ASSERT(_handedOnTo >= _window.start());
                _output->append(_at(_handedOnTo), size_t(next - _handedOnTo));
                _lineDone(next);
                continue;
            }
            if (stop == UnchangedLineScanner::Stop::LineEnd) {
                // Compact, with something to empty.
                const qint64 lineEnd = _scanAt;
                _takeBackScanned();
                _readWhole(_lineStart, lineEnd);
                _rewriteLine(std::string_view(_at(_lineStart), size_t(lineEnd - _lineStart)), true);
                _lineDone(lineEnd + 1);
                continue;
            }
            _takeBackScanned();
            _findingEnd = true;
        }
        const char *from = _at(_scanAt);
        const auto *lineBreak = static_cast<const char *>(std::memchr(from, '\n', size_t(_window.end() - _scanAt)));
        if (!lineBreak) {
            _scanAt = _window.end();
            return;
        }
        const qint64 lineEnd = _scanAt + (lineBreak - from);
        _findingEnd = false;
        _readWhole(_lineStart, lineEnd);
        _rewriteLine(std::string_view(_at(_lineStart), size_t(lineEnd - _lineStart)));
        _lineDone(lineEnd + 1);
    }
}

// A last line without a line break is a line too.
void SessionFileRewriter::_rewriteLastLine()
{
    const qint64 end = _readTo;
    if (_lineStart >= end)
        return;
    _readWhole(_lineStart, end);
    _rewriteLine(std::string_view(_at(_lineStart), size_t(end - _lineStart)));
    _lineDone(end);
}

void SessionFileRewriter::_lineDone(qint64 next)
{
    _lineStart = _scanAt = _handedOnTo = next;
    _scanner.startLine();
    ++_lines;
    _checkOutput(_output->flushWhenFull());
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

void SessionFileRewriter::_rewriteLine(std::string_view line, bool compact)
{
    if (_operation == Operation::Prune) {
        // Lines appended during the rewrite are the newest of the conversation.
        const bool keepSignatures = _lineStart == _lastThinkingLine || _lineStart >= _initialSize;
        ByteSink &out = _output->bytes();
        const auto outcome = compact ? _editor.pruneCompact(line, out, !keepSignatures) : _editor.prune(line, out, !keepSignatures);
        if (outcome.decoded) {
            _signaturesRemoved += outcome.signaturesBlanked;
            _dedupedFields += outcome.editCopiesBlanked;
            out.put('\n');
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
            ByteSink &out = _output->bytes();
            const size_t mark = out.size();
            const auto outcome = _editor.stub(line, out);
            if (outcome.decoded && outcome.isObject) {
                if (outcome.stubbed)
                    ++_stubbed;
                out.put('\n');
            } else {
                out.truncate(mark);
                _passOn(line);
            }
        }
    }
}

// Writes a line back as it was, once it is known to be UTF-8.
void SessionFileRewriter::_passOn(std::string_view line)
{
    const qint64 invalid = JsonBytes::firstInvalidUtf8(line);
    if (invalid >= 0)
        _notUtf8(_lineStart + invalid);
    ByteSink &out = _output->bytes();
    out.append(line);
    out.put('\n');
}

void SessionFileRewriter::_checkOutput(bool ok)
{
    if (!ok)
        _writeFailed(QStringLiteral("Cannot write session file: "), _output->error());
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
    if (_in.size() <= _readTo) {
        _in.close();
        return;
    }
    _late = std::make_unique<QFile>(_out->fileName());
    errno = 0;
    if (!_late->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        _writeFailed(QStringLiteral("Cannot write session file: "), errno);
    _writer = _late.get();
    _output = std::make_unique<BufferedFileWriter>(_late->handle());
    _mayTakeBack = false;
    _rewriteAvailable();
    _rewriteLastLine();
    _checkOutput(_output->flush());
    _in.close();
}

void SessionFileRewriter::_readFailed(int error)
{
    throw ClaudeError(QStringLiteral("Cannot read session file: ")
                      + reason(error, _in.error() != QFileDevice::NoError ? _in.errorString()
                                                                         : QStringLiteral("it got shorter while it was read")));
}

void SessionFileRewriter::_writeFailed(const QString &what, int error)
{
    throw ClaudeError(what + reason(error, _writer ? _writer->errorString() : QString()));
}

void SessionFileRewriter::_notUtf8(qint64 offset)
{
    throw ClaudeError(QStringLiteral("Session file is not valid UTF-8 (byte %1)").arg(offset));
}
