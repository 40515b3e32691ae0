#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

// A growable byte buffer that lines are written into. Unlike std::string it
// hands out stable offsets, can be cut back to any earlier size cheaply, and
// grows with realloc without filling the new room: a buffer that grows to
// hold a line of many megabytes costs about the line, not twice it.
class ByteSink
{
public:
    ByteSink() = default;
    ~ByteSink() { std::free(_data); }
    ByteSink(const ByteSink &) = delete;
    ByteSink &operator=(const ByteSink &) = delete;

    size_t size() const { return _size; }
    const char *data() const { return _data; }
    char *data() { return _data; }
    std::string_view view() const { return {_data, _size}; }
    bool empty() const { return _size == 0; }
    void clear() { _size = 0; }
    void truncate(size_t size) { _size = size; }
    // Gives the memory back.
    void release()
    {
        std::free(_data);
        _data = nullptr;
        _size = _capacity = 0;
    }

    void reserve(size_t extra)
    {
        if (_size + extra > _capacity)
            _grow(_size + extra);
    }
    void put(char c)
    {
        if (_size == _capacity)
            _grow(_size + 1);
        _data[_size++] = c;
    }
    void append(const char *bytes, size_t length)
    {
        if (!length)
            return;
        reserve(length);
        std::memcpy(_data + _size, bytes, length);
        _size += length;
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }

private:
    void _grow(size_t needed)
    {
        size_t capacity = _capacity ? _capacity : 4096;
        while (capacity < needed)
            capacity *= 2;
        auto *grown = static_cast<char *>(std::realloc(_data, capacity));
        if (!grown)
            throw std::bad_alloc();
        _data = grown;
        _capacity = capacity;
    }

    char *_data = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;
};
