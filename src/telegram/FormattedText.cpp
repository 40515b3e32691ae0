#include "telegram/FormattedText.h"

#include "telegram/TelegramText.h"

#include <algorithm>

FormattedText FormattedText::slice(qsizetype from, qsizetype to) const
{
    const auto insidePair = [this](qsizetype at) {
        return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
    };
    from = std::clamp<qsizetype>(from, 0, text.size());
    to = std::clamp<qsizetype>(to, from, text.size());
    // Never half a character at either end.
    if (insidePair(from))
        ++from;
    if (insidePair(to))
        to = std::max(from, to - 1);
    FormattedText piece{text.mid(from, to - from), {}};
    for (const TgMessageEntity &entity : entities) {
        const qsizetype start = std::max(entity.offset, from);
        const qsizetype end = std::min(entity.end(), to);
        if (end <= start)
            continue;
        TgMessageEntity clipped = entity;
        clipped.offset = start - from;
        clipped.length = end - start;
        piece.entities.append(clipped);
    }
    return piece;
}

const TgMessageEntity *FormattedText::_blockAround(qsizetype position) const
{
    for (const TgMessageEntity &entity : entities) {
        if (entity.type == QLatin1String("pre") && entity.offset <= position && position < entity.end())
            return &entity;
    }
    return nullptr;
}

qsizetype FormattedText::_cutAfter(qsizetype start) const
{
    const qsizetype limit = start + TelegramText::maxPieceLength;
    qsizetype cut = text.lastIndexOf(QLatin1Char('\n'), limit);
    if (cut < start + 1)
        cut = text.lastIndexOf(QLatin1Char(' '), limit);
    if (cut < start + 1) {
        // A hard cut never leaves half a character.
        cut = limit;
        if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
            --cut;
    }
    // A code block that fits into a message of its own is not cut: the piece
    // ends before it. One longer than a message is cut wherever it must be.
    const TgMessageEntity *block = _blockAround(cut);
    if (block && block->offset > start && block->offset < cut && block->length <= TelegramText::maxPieceLength) {
        const qsizetype lineBreak = text.lastIndexOf(QLatin1Char('\n'), block->offset);
        cut = lineBreak >= start + 1 ? lineBreak : block->offset;
    }
    return cut;
}

QList<FormattedText> FormattedText::splitForTelegram() const
{
    if (text.size() <= TelegramText::maxPieceLength)
        return {*this};

    QList<FormattedText> pieces;
    qsizetype start = 0;
    while (text.size() - start > TelegramText::maxPieceLength) {
        const qsizetype cut = _cutAfter(start);
        pieces.append(slice(start, cut));
        qsizetype next = cut;
        // The separator goes even inside a code block: it is the line break
        // the piece ends at. The block's own indentation after it stays.
        if (next < text.size() && text.at(next).isSpace())
            ++next;
        while (next < text.size() && text.at(next).isSpace() && !_blockAround(next))
            ++next;
        start = next;
    }
    if (start < text.size())
        pieces.append(slice(start, text.size()));
    return pieces;
}
