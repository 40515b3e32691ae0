#include "claude/JsonBytes.h"

#include "claude/Utf8ChunkDecoder.h"

namespace JsonBytes {

bool measureUtf8(std::string_view bytes, qint64 &length)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    qint64 units = 0;
    while (p < end) {
        if (end - p >= 8 && !(load64(p) & kHighs)) {
            p += 8;
            units += 8;
            continue;
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            ++units;
            continue;
        }
        const int n = utf8Sequence(p, end);
        if (!n)
            return false;
        p += n;
        units += n == 4 ? 2 : 1;
    }
    length = units;
    return true;
}

qint64 firstInvalidUtf8(std::string_view bytes)
{
    const char *begin = bytes.data();
    const char *p = begin;
    const char *end = p + bytes.size();
    while (p < end) {
        if (end - p >= 8 && !(load64(p) & kHighs)) {
            p += 8;
            continue;
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const int n = utf8Sequence(p, end);
        if (!n)
            return p - begin;
        p += n;
    }
    return -1;
}

void writeJsonString(const QString &text, ByteSink &out)
{
    out.put('"');
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit == '"') {
            out.append("\\\"", 2);
        } else if (unit == '\\') {
            out.append("\\\\", 2);
        } else if (unit < 0x20) {
            putEscapedUnit(unit, out);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < length && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            putUtf8(QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()), out);
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            putEscapedUnit(unit, out);
        } else {
            putUtf8(unit, out);
        }
    }
    out.put('"');
}

QString decodeJsonString(std::string_view written)
{
    QString text;
    text.reserve(qsizetype(written.size()));
    const char *p = written.data();
    const char *end = p + written.size();
    const char *run = p;
    const auto flush = [&](const char *upTo) {
        if (upTo > run)
            text += Utf8ChunkDecoder::decodeAll(QByteArrayView(run, qsizetype(upTo - run)));
    };
    while (p < end) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        flush(p);
        if (end - p < 2)
            break;
        const char e = p[1];
        p += 2;
        switch (e) {
        case 'b': text += QChar(u'\b'); break;
        case 'f': text += QChar(u'\f'); break;
        case 'n': text += QChar(u'\n'); break;
        case 'r': text += QChar(u'\r'); break;
        case 't': text += QChar(u'\t'); break;
        case 'u': {
            unsigned unit = 0;
            if (readHex4(p, end, unit)) {
                text += QChar(char16_t(unit));
                p += 4;
            }
            break;
        }
        default: text += QLatin1Char(e); break;
        }
        run = p;
    }
    flush(p);
    return text;
}

} // namespace JsonBytes
