#include "claude/OutputLineReader.h"

QStringList OutputLineReader::feed(QByteArrayView chunk)
{
    QStringList lines;
    _split(_decoder.decode(chunk), lines);
    return lines;
}

QStringList OutputLineReader::finish()
{
    QStringList lines;
    _split(_decoder.finish(), lines);
    if (!_partial.isEmpty())
        lines << std::exchange(_partial, QString());
    _afterCr = false;
    return lines;
}

void OutputLineReader::_split(QStringView text, QStringList &lines)
{
    // Only the new text is scanned; what came before is never looked at again.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c != u'\n' && c != u'\r') {
            _afterCr = false;
            continue;
        }
        if (c == u'\n' && _afterCr) {
            _afterCr = false;
            start = i + 1;
            continue;
        }
        _partial.append(text.sliced(start, i - start));
        lines << std::exchange(_partial, QString());
        _afterCr = c == u'\r';
        start = i + 1;
    }
    _partial.append(text.sliced(start));
}
