// The cutting of answers into Telegram messages:
// - no piece is longer than 4000 UTF-16 units;
// - no cut falls between the two halves of a surrogate pair;
// - nothing is lost but the white space at a cut: the pieces, in order, are
//   the text with only white space between them;
// - a text that fits is one piece, as it is.
// Shortening (truncate) keeps its limit and never cuts a pair either.
//
// Input: one byte n, then UTF-16 units (two bytes each) that are repeated
// n + 1 times, so that short inputs make long answers.
#include "telegram/TelegramText.h"

#include "support/FuzzCheck.h"

#include <cstdint>

namespace {

bool cutsPair(const QString &text, qsizetype at)
{
    return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int copies = data[0] % 16 + 1;
    QString unit;
    for (size_t i = 1; i + 1 < size; i += 2)
        unit.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
    const QString text = unit.repeated(copies);

    const QStringList pieces = TelegramText::splitForTelegram(text);
    if (text.size() <= TelegramText::maxPieceLength)
        FUZZ_CHECK(pieces == QStringList{text}, "a text that fits is one piece, as it is");
    qsizetype at = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces[i];
        FUZZ_CHECK(piece.size() <= TelegramText::maxPieceLength, "no piece is longer than 4000 units");
        FUZZ_CHECK(!piece.isEmpty() || text.isEmpty(), "no piece is empty");
        if (i > 0) {
            while (at < text.size() && text.at(at).isSpace() && !QStringView(text).sliced(at).startsWith(piece))
                ++at;
        }
        FUZZ_CHECK(QStringView(text).sliced(at).startsWith(piece), "the pieces are the text, in order");
        FUZZ_CHECK(!cutsPair(text, at) && !cutsPair(text, at + piece.size()), "no cut splits a surrogate pair");
        at += piece.size();
    }
    for (; at < text.size(); ++at)
        FUZZ_CHECK(text.at(at).isSpace(), "only white space at a cut is dropped");

    const qsizetype limit = qsizetype(data[0]) * 37;
    const QString shortened = TelegramText::truncate(text, limit);
    if (text.size() <= limit) {
        FUZZ_CHECK(shortened == text, "a text within the limit is not shortened");
    } else {
        FUZZ_CHECK(shortened.endsWith(QStringLiteral("...")) && shortened.size() <= limit + 3, "a shortened text keeps the limit");
        const QString kept = shortened.chopped(3);
        FUZZ_CHECK(text.startsWith(kept) && !cutsPair(text, kept.size()), "shortening keeps the start, and pairs whole");
    }
    return 0;
}
