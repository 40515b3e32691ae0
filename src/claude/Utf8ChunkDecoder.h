#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Decodes a byte stream that arrives in chunks as UTF-8. A character split
// between two chunks is held back until its last byte arrives. Invalid bytes
// become U+FFFD without taking their neighbours with them (Qt 6.4's stateful
// QStringDecoder drops the byte after a cut-off sequence, which could swallow a
// line break).
class Utf8ChunkDecoder
{
public:
    QString decode(QByteArrayView bytes);
    // What is left of a sequence that never completed, as U+FFFD; resets.
    QString finish();

    // bytes that hold whole characters, decoded the same way. Unlike
    // QString::fromUtf8, which takes a U+FEFF at the start for a byte order
    // mark and drops it, every character is kept.
    static QString decodeAll(QByteArrayView bytes);

private:
    QByteArray _carry; // the start of a character that continues in the next chunk
};
