// claude's Markdown as Telegram text and entities, and the cutting of it:
// - every entity lies inside the text, is not empty and begins and ends
//   between characters, never between the halves of a surrogate pair;
// - nothing is nested inside code ("code", "pre"), and two code blocks
//   never overlap: Telegram would drop or refuse both;
// - a text without any of the markers comes out as it went in, plain;
// - every piece of the cut is at most 4000 units with its entities inside
//   it, and each "pre" of a piece is one of the text's, with its language.
//
// Input: one byte n, then Markdown as UTF-8, repeated n + 1 times, so that
// short inputs make long answers.
#include "telegram/MarkdownEntities.h"
#include "telegram/TelegramText.h"

#include "support/FuzzCheck.h"

#include <algorithm>
#include <cstdint>

namespace {

bool splitsPair(const QString &text, qsizetype at)
{
    return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
}

bool isCode(const TgMessageEntity &entity)
{
    return entity.type == QLatin1String("code") || entity.type == QLatin1String("pre");
}

void checkEntities(const FormattedText &formatted)
{
    for (const TgMessageEntity &entity : formatted.entities) {
        FUZZ_CHECK(entity.offset >= 0 && entity.length > 0 && entity.end() <= formatted.text.size(),
                   "every entity is inside the text and not empty");
        FUZZ_CHECK(!splitsPair(formatted.text, entity.offset) && !splitsPair(formatted.text, entity.end()),
                   "no entity splits a surrogate pair");
        FUZZ_CHECK(entity.type != QLatin1String("text_link") || entity.url.has_value(), "a link has its address");
        if (!isCode(entity))
            continue;
        for (const TgMessageEntity &other : formatted.entities) {
            if (&other == &entity)
                continue;
            const bool apart = other.end() <= entity.offset || other.offset >= entity.end();
            const bool around = !isCode(other) && other.offset <= entity.offset && other.end() >= entity.end();
            FUZZ_CHECK(apart || around, "nothing inside code, and code blocks apart");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int copies = data[0] % 16 + 1;
    const QString markdown =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)).repeated(copies);

    const FormattedText formatted = MarkdownEntities::fromMarkdown(markdown);
    checkEntities(formatted);
    static const QString markers = QStringLiteral("*_`[#>~");
    if (std::none_of(markdown.begin(), markdown.end(), [](QChar c) { return markers.contains(c); })) {
        FUZZ_CHECK(formatted.text == markdown && formatted.entities.isEmpty(), "text without markers stays as it is");
    }
    FUZZ_CHECK(MarkdownEntities::fromMarkdown(markdown) == formatted, "the same Markdown gives the same text");

    for (const FormattedText &piece : formatted.splitForTelegram()) {
        FUZZ_CHECK(piece.text.size() <= TelegramText::maxPieceLength, "no piece is longer than 4000 units");
        checkEntities(piece);
        for (const TgMessageEntity &entity : piece.entities) {
            if (entity.type != QLatin1String("pre"))
                continue;
            const bool fromText = std::any_of(formatted.entities.begin(), formatted.entities.end(),
                                              [&](const TgMessageEntity &whole) {
                                                  return whole.type == entity.type && whole.language == entity.language;
                                              });
            FUZZ_CHECK(fromText, "a cut code block keeps its language");
        }
    }
    return 0;
}
