#pragma once

#include "claude/ByteSink.h"

#include <QtGlobal>

// Writes a file from pieces: bytes of its own, gathered in a buffer, and
// pieces of memory the caller holds (the bytes of lines that stay as they
// were, while they are still in the processor's cache from being checked).
// Pieces that follow each other in memory are joined; a long piece is
// written from where it is, short ones are gathered with the other bytes.
//
// What is written is sent on to the disk as it goes, so that a sync at the
// end has less left to wait for.
//
// A failed write is kept: nothing more is written, and failed() says so.
class BufferedFileWriter
{
public:
    // Pieces shorter than this are gathered.
    static constexpr size_t directBytes = 64 * 1024;

    // Writes at the current position of fd.
    explicit BufferedFileWriter(int fd);
    BufferedFileWriter(const BufferedFileWriter &) = delete;
    BufferedFileWriter &operator=(const BufferedFileWriter &) = delete;

    // Where bytes of its own go, after every piece given before.
    ByteSink &bytes();

    // Writes length bytes at data next. They must stay as they are until
    // releaseMemory() is called.
    void append(const char *data, size_t length);
    // The memory of the pieces given is about to change.
    void releaseMemory();

    // Where the next byte goes in the file.
    qint64 position() const { return _written + qint64(_bytes.size() + _pieceLength); }
    // Takes back everything given from position on, cutting the file short
    // where it was written already. (A file that others write to too, at its
    // end, must never be taken back.)
    void rollBack(qint64 position);

    // Writes what is gathered once there is enough of it; false after a failure.
    bool flushWhenFull();
    // Writes everything; false after a failure.
    bool flush();

    bool failed() const { return _error != 0; }
    // The system's reason for the failure.
    int error() const { return _error; }

private:
    void _settlePiece();
    void _write(const char *data, size_t length);
    void _writeBytes();

    int _fd;
    ByteSink _bytes;
    qint64 _written = 0; // the file's size, as far as this writer wrote it
    qint64 _sentToDisk = 0;
    // The piece waiting to be written, which a following one may extend.
    const char *_piece = nullptr;
    size_t _pieceLength = 0;
    int _error = 0;
};
