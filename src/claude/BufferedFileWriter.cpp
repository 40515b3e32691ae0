#include "claude/BufferedFileWriter.h"

#include "claude/DiskWriteBack.h"

#include <cerrno>

#include <unistd.h>

namespace {

constexpr size_t kFlushBytes = 1 << 20;

} // namespace

BufferedFileWriter::BufferedFileWriter(int fd) : _fd(fd)
{
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    _written = _sentToDisk = position > 0 ? position : 0;
}

ByteSink &BufferedFileWriter::bytes()
{
    _settlePiece();
    return _bytes;
}

void BufferedFileWriter::append(const char *data, size_t length)
{
    if (!length)
        return;
    if (_piece && _piece + _pieceLength == data) {
        _pieceLength += length;
        return;
    }
    _settlePiece();
    _piece = data;
    _pieceLength = length;
}

void BufferedFileWriter::releaseMemory()
{
    _settlePiece();
}

void BufferedFileWriter::rollBack(qint64 position)
{
    const qint64 pieceStart = _written + qint64(_bytes.size());
    if (position >= pieceStart) {
        _pieceLength = qMin(_pieceLength, size_t(position - pieceStart));
        return;
    }
    _piece = nullptr;
    _pieceLength = 0;
    if (position >= _written) {
        _bytes.truncate(size_t(position - _written));
        return;
    }
    _bytes.clear();
    if (failed())
        return;
    if (::ftruncate(_fd, off_t(position)) != 0 || ::lseek(_fd, off_t(position), SEEK_SET) < 0) {
        _error = errno;
        return;
    }
    _written = position;
    _sentToDisk = qMin(_sentToDisk, position);
}

bool BufferedFileWriter::flushWhenFull()
{
    if (_bytes.size() >= kFlushBytes)
        _writeBytes();
    return !failed();
}

bool BufferedFileWriter::flush()
{
    _settlePiece();
    _writeBytes();
    return !failed();
}

void BufferedFileWriter::_settlePiece()
{
    if (!_piece)
        return;
    const char *piece = _piece;
    const size_t length = _pieceLength;
    _piece = nullptr;
    _pieceLength = 0;
    if (length < directBytes) {
        _bytes.append(piece, length);
        return;
    }
    // What was gathered comes first.
    _writeBytes();
    _write(piece, length);
}

void BufferedFileWriter::_writeBytes()
{
    _write(_bytes.data(), _bytes.size());
    _bytes.clear();
}

void BufferedFileWriter::_write(const char *data, size_t length)
{
    for (size_t done = 0; done < length && !failed();) {
        const ssize_t put = ::write(_fd, data + done, length - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            _error = put < 0 ? errno : EIO;
            return;
        }
        done += size_t(put);
        _written += put;
    }
    if (_written - _sentToDisk >= qint64(kFlushBytes) && !failed()) {
        DiskWriteBack::start(_fd, _sentToDisk, _written - _sentToDisk);
        _sentToDisk = _written;
    }
}
