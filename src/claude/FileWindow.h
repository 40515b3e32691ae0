#pragma once

#include <QtGlobal>

#include <cstddef>

// The bytes of a file from one offset to another, read into memory, moving
// along the file as it is read.
//
// Reads land at an address aligned to 64 bytes, kept bytes or not: the
// kernel copies into memory several times faster there than at one that is
// not aligned to 32 (glibc's large blocks never are).
class FileWindow
{
public:
    // Bytes read at a time.
    explicit FileWindow(qint64 readBytes) : _readBytes(readBytes) {}
    ~FileWindow();
    FileWindow(const FileWindow &) = delete;
    FileWindow &operator=(const FileWindow &) = delete;

    qint64 start() const { return _start; }
    qint64 end() const { return _start + qint64(_size); }
    // The byte at offset of the file, which must lie in the window (or be its end).
    const char *at(qint64 offset) const { return _data + (offset - _start); }

    // Reads up to readBytes after the window from fd, keeping the bytes from
    // keepFrom on (the window starts there afterwards, and reads from there
    // when its bytes are gone). Gives the number read, 0 at the end of the
    // file, or -1 with errno set.
    qint64 readMore(int fd, qint64 keepFrom);
    // Makes the window hold the bytes from from to to, reading what is
    // missing. False with errno set (0 when the file ends before to).
    bool readRange(int fd, qint64 from, qint64 to);

private:
    // Keeps the bytes from keepFrom on, placed so that room for extra more
    // follows them at an aligned address.
    void _keep(qint64 keepFrom, size_t extra);
    qint64 _read(int fd, size_t length);

    qint64 _readBytes;
    char *_buffer = nullptr;
    size_t _capacity = 0;
    char *_data = nullptr; // of the window's first byte, within _buffer
    size_t _size = 0;
    qint64 _start = 0;
};
