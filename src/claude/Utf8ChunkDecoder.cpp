#include "claude/Utf8ChunkDecoder.h"

namespace {

bool isContinuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// How many bytes the character begun by lead takes; 1 for anything that
// cannot begin a multi-byte character.
qsizetype sequenceLength(char lead)
{
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xC0 && byte <= 0xDF)
        return 2;
    if (byte >= 0xE0 && byte <= 0xEF)
        return 3;
    if (byte >= 0xF0 && byte <= 0xF7)
        return 4;
    return 1;
}

// Where an unfinished multi-byte character begins at the end of data, or
// data.size() when the data ends on a character boundary.
qsizetype incompleteTailStart(QByteArrayView data)
{
    const qsizetype size = data.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
        if (isContinuation(data[i]))
            continue;
        return size - i < sequenceLength(data[i]) ? i : size;
    }
    return size;
}

} // namespace

QString Utf8ChunkDecoder::decode(QByteArrayView bytes)
{
    QString text;
    if (!_carry.isEmpty()) {
        // Complete the held-back character with the chunk's leading continuation bytes.
        const qsizetype missing = sequenceLength(_carry[0]) - _carry.size();
        qsizetype taken = 0;
        while (taken < missing && taken < bytes.size() && isContinuation(bytes[taken]))
            ++taken;
        _carry.append(bytes.first(taken));
        bytes = bytes.sliced(taken);
        if (taken < missing && bytes.isEmpty())
            return text; // still unfinished: wait for the next chunk
        // Complete, or cut short by a byte that cannot continue it (then U+FFFD).
        text = decodeAll(_carry);
        _carry.clear();
    }
    const qsizetype cut = incompleteTailStart(bytes);
    text += decodeAll(bytes.first(cut));
    _carry = bytes.sliced(cut).toByteArray();
    return text;
}

QString Utf8ChunkDecoder::finish()
{
    QString text = decodeAll(_carry);
    _carry.clear();
    return text;
}

QString Utf8ChunkDecoder::decodeAll(QByteArrayView bytes)
{
    static constexpr QByteArrayView byteOrderMark("\xEF\xBB\xBF");
    if (!bytes.startsWith(byteOrderMark))
        return QString::fromUtf8(bytes);
    QString text;
    while (bytes.startsWith(byteOrderMark)) {
        text += QChar(0xFEFF);
        bytes = bytes.sliced(byteOrderMark.size());
    }
    return text + QString::fromUtf8(bytes);
}
