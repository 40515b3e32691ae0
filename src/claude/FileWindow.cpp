#include "claude/FileWindow.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

namespace {

constexpr size_t kAlignment = 64;

} // namespace

FileWindow::~FileWindow()
{
    std::free(_buffer);
}

qint64 FileWindow::readMore(int fd, qint64 keepFrom)
{
    _keep(keepFrom, size_t(_readBytes));
    return _read(fd, size_t(_readBytes));
}

bool FileWindow::readRange(int fd, qint64 from, qint64 to)
{
    if (from >= _start && to <= end())
        return true;
    const qint64 have = from >= _start && from <= end() ? end() : from;
    _keep(from, size_t(to - have));
    while (end() < to) {
        const qint64 got = _read(fd, size_t(to - end()));
        if (got <= 0) {
            if (got == 0)
                errno = 0;
            return false;
        }
    }
    return true;
}

void FileWindow::_keep(qint64 keepFrom, size_t extra)
{
    const bool inWindow = keepFrom >= _start && keepFrom <= end();
    const size_t kept = inWindow ? size_t(end() - keepFrom) : 0;
    const char *keptBytes = inWindow ? at(keepFrom) : nullptr;
    // The kept bytes end, and the read starts, at an aligned address.
    const size_t offset = (kAlignment - kept % kAlignment) % kAlignment;
    const size_t needed = offset + kept + extra;
    if (needed > _capacity) {
        size_t capacity = qMax<size_t>(_capacity * 2, size_t(_readBytes) * 2);
        while (capacity < needed)
            capacity *= 2;
        auto *grown = static_cast<char *>(std::aligned_alloc(kAlignment, capacity));
        if (!grown)
            throw std::bad_alloc();
        if (kept)
            std::memcpy(grown + offset, keptBytes, kept);
        std::free(_buffer);
        _buffer = grown;
        _capacity = capacity;
    } else if (kept && keptBytes != _buffer + offset) {
        std::memmove(_buffer + offset, keptBytes, kept);
    }
    _data = _buffer + offset;
    _size = kept;
    _start = keepFrom;
}

qint64 FileWindow::_read(int fd, size_t length)
{
    for (;;) {
        const ssize_t got = ::pread(fd, _data + _size, length, off_t(end()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0)
            _size += size_t(got);
        return got;
    }
}
