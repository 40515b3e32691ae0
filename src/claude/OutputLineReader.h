#pragma once

#include "claude/Utf8ChunkDecoder.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Turns a child's output, read in chunks of any size, into text lines. Lines end
// at LF, CRLF or CR, also when the CR and the LF arrive in different chunks; the
// line breaks are not part of the lines. The cost is linear in the output, also
// for one line of many megabytes spread over many chunks.
class OutputLineReader
{
public:
    // The lines completed by this chunk.
    QStringList feed(QByteArrayView chunk);
    // The unterminated last line, if any, once the output has ended; resets.
    QStringList finish();

private:
    void _split(QStringView text, QStringList &lines);

    Utf8ChunkDecoder _decoder;
    QString _partial;        // text after the last line break
    bool _afterCr = false;   // the last character seen was a CR: an LF next is its pair
};
