#pragma once

#include "telegram/TelegramTypes.h"

#include <QList>
#include <QString>

// A text as Telegram shows it: the characters and the entities that format
// them, positions in UTF-16 code units. Cutting it keeps every entity with
// the characters it covers, so a piece is always a text Telegram accepts.
struct FormattedText
{
    QString text;
    QList<TgMessageEntity> entities;

    // The units from..to (clamped to the text, and moved off the middle of a
    // surrogate pair, so no half character), with each entity clipped to
    // them; one that covers none of them is left out. An entity that goes on
    // past either end is closed there, and a "pre" keeps its language, so a
    // code block cut in two shows as code in both pieces.
    FormattedText slice(qsizetype from, qsizetype to) const;

    // Cuts the text into pieces of at most TelegramText::maxPieceLength
    // units: at the last line break that lets the piece fit, else the last
    // space, else hard (never between the halves of a surrogate pair). The
    // separator and the white space after a cut are dropped, but never the
    // indentation of a code block. A cut that would fall inside a code block
    // ("pre") which fits into a piece of its own moves to the line break
    // before the block, so the block arrives whole. A text that fits is one
    // piece, even when empty.
    QList<FormattedText> splitForTelegram() const;

    bool operator==(const FormattedText &) const = default;

private:
    // Where the piece that begins at start ends.
    qsizetype _cutAfter(qsizetype start) const;
    // The "pre" entity around position, or null.
    const TgMessageEntity *_blockAround(qsizetype position) const;
};
