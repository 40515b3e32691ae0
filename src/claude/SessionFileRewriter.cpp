#include "claude/SessionFileRewriter.h"

#include "claude/ClaudeSpawner.h"

#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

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

} // namespace

SessionFileRewriter::SessionFileRewriter(QString path, Operation operation, qint64 minLineChars)
    : _path(std::move(path)), _operation(operation), _minLineChars(minLineChars)
{
}

SessionFileRewriter::~SessionFileRewriter() = default;

void SessionFileRewriter::run()
{
    _open();
    if (_operation == Operation::Prune)
        _findLastThinkingLine();
    _rewriteAll();
    _commit();
}

void SessionFileRewriter::_open()
{
    _in.setFileName(_path);
    if (!_in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ClaudeError(QStringLiteral("Cannot read session file: ") + _in.errorString());

    // Write where a symbolic link points, so the link stays a link.
    const QFileInfo info(_path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : _path;
    _out = std::make_unique<QSaveFile>(target);
    if (!_out->open(QIODevice::WriteOnly))
        throw ClaudeError(QStringLiteral("Cannot write session file: ") + _out->errorString());
}

void SessionFileRewriter::_findLastThinkingLine()
{
    const qint64 size = _in.size();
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
        const bool found = _editor.rewrite(line, SessionLineEditor::Mode::Plain, _sink).hasThinkingBlock;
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
    for (;;) {
        const qint64 got = _in.read(_chunk.data(), kChunkBytes);
        if (got < 0)
            _readFailed();
        if (got == 0)
            break;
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
    if (!_carry.empty())
        _rewriteLine(_carry.view());
    // Lines are joined by line breaks and end with one, even when there are none.
    if (_lines == 0)
        _sink.put('\n');
    _flush();
    _in.close();
}

void SessionFileRewriter::_rewriteLine(std::string_view line)
{
    if (_operation == Operation::Prune) {
        const bool keepSignatures = _lineStart == _lastThinkingLine;
        const auto outcome = _editor.rewrite(line, SessionLineEditor::Mode::Prune, _sink, !keepSignatures);
        if (outcome.decoded) {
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
            || (SessionLineEditor::measureUtf8(line, characters) && characters < _minLineChars)) {
            _passOn(line);
        } else {
            const size_t mark = _sink.size();
            const auto outcome = _editor.rewrite(line, SessionLineEditor::Mode::Stub, _sink);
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
    const qint64 invalid = SessionLineEditor::firstInvalidUtf8(line);
    if (invalid >= 0)
        _notUtf8(_lineStart + invalid);
    _sink.append(line);
    _sink.put('\n');
}

void SessionFileRewriter::_flush()
{
    if (_sink.size() == 0)
        return;
    if (_out->write(_sink.data(), qint64(_sink.size())) != qint64(_sink.size()))
        throw ClaudeError(QStringLiteral("Cannot write session file: ") + _out->errorString());
    _sink.clear();
}

void SessionFileRewriter::_commit()
{
    const QFile::Permissions permissions = QFile::permissions(_out->fileName());
    if (permissions)
        _out->setPermissions(permissions);
    if (!_out->commit())
        throw ClaudeError(QStringLiteral("Cannot write session file: ") + _out->errorString());
    if (permissions && QFile::permissions(_out->fileName()) != permissions)
        QFile::setPermissions(_out->fileName(), permissions);
}

void SessionFileRewriter::_readFailed()
{
    throw ClaudeError(QStringLiteral("Cannot read session file: ") + _in.errorString());
}

void SessionFileRewriter::_notUtf8(qint64 offset)
{
    throw ClaudeError(QStringLiteral("Session file is not valid UTF-8 (byte %1)").arg(offset));
}
