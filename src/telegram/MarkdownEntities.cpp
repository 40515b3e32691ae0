#include "telegram/MarkdownEntities.h"

#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

// The text being written and the entities found so far.
struct Output
{
    FormattedText result;

    qsizetype position() const { return result.text.size(); }
    // An entity from start to the end of what was written; an empty one is
    // left out (Telegram would drop it).
    void close(const QString &type, qsizetype start, std::optional<QString> language = std::nullopt,
               std::optional<QString> url = std::nullopt)
    {
        const qsizetype length = position() - start;
        if (length > 0)
            result.entities.append(TgMessageEntity{type, start, length, std::move(language), std::move(url), {}, {}});
    }
};

qsizetype runLength(QStringView text, qsizetype at, QChar marker)
{
    qsizetype end = at;
    while (end < text.size() && text.at(end) == marker)
        ++end;
    return end - at;
}

qsizetype leadingSpaces(QStringView line)
{
    qsizetype spaces = 0;
    while (spaces < line.size() && line.at(spaces) == QLatin1Char(' '))
        ++spaces;
    return spaces;
}

// ---- code blocks

struct Fence
{
    QChar marker;
    qsizetype length = 0;
    qsizetype indent = 0;
    QString language;
};

std::optional<Fence> openingFence(QStringView line)
{
    const qsizetype indent = leadingSpaces(line);
    if (indent > 3 || indent >= line.size())
        return std::nullopt;
    const QChar marker = line.at(indent);
    if (marker != QLatin1Char('`') && marker != QLatin1Char('~'))
        return std::nullopt;
    const qsizetype length = runLength(line, indent, marker);
    if (length < 3)
        return std::nullopt;
    const QStringView info = line.mid(indent + length).trimmed();
    // ``` followed by more backticks on its line is inline code, not a fence.
    if (marker == QLatin1Char('`') && info.contains(QLatin1Char('`')))
        return std::nullopt;
    qsizetype word = 0;
    while (word < info.size() && !info.at(word).isSpace())
        ++word;
    return Fence{marker, length, indent, info.left(word).toString()};
}

bool closesFence(QStringView line, const Fence &fence)
{
    const qsizetype indent = leadingSpaces(line);
    if (indent > 3)
        return false;
    const qsizetype length = runLength(line, indent, fence.marker);
    return length >= fence.length && line.mid(indent + length).trimmed().isEmpty();
}

// ---- inline

// A closing run of exactly count backticks at or after from, or -1.
qsizetype closingBackticks(QStringView text, qsizetype from, qsizetype count)
{
    for (qsizetype at = from; at < text.size();) {
        if (text.at(at) != QLatin1Char('`')) {
            ++at;
            continue;
        }
        const qsizetype run = runLength(text, at, QLatin1Char('`'));
        if (run == count)
            return at;
        at += run;
    }
    return -1;
}

bool isWordCharacter(QStringView text, qsizetype at)
{
    return at >= 0 && at < text.size() && text.at(at).isLetterOrNumber();
}

bool isSpaceAt(QStringView text, qsizetype at)
{
    return at < 0 || at >= text.size() || text.at(at).isSpace();
}

// An underscore is a letter of names and paths (snake_case, /tmp/_build_/):
// it marks italics only between white space or the punctuation of prose.
bool underscoreMayOpenAfter(QStringView text, qsizetype at)
{
    return isSpaceAt(text, at) || QStringView(u"([{\"'").contains(text.at(at));
}

bool underscoreMayCloseBefore(QStringView text, qsizetype at)
{
    return isSpaceAt(text, at) || QStringView(u".,;:!?)]}\"'").contains(text.at(at));
}

bool canOpen(QStringView text, qsizetype at, qsizetype run, QChar marker)
{
    if (isSpaceAt(text, at + run))
        return false;
    return marker == QLatin1Char('*') || underscoreMayOpenAfter(text, at - 1);
}

bool canClose(QStringView text, qsizetype at, qsizetype run, QChar marker)
{
    if (isSpaceAt(text, at - 1))
        return false;
    return marker == QLatin1Char('*') || underscoreMayCloseBefore(text, at + run);
}

// The end of a bare web address at at (up to the next white space), or at
// itself: an address is copied as it stands, its underscores and asterisks
// included, and Telegram makes it a link of its own.
qsizetype bareAddressEnd(QStringView text, qsizetype at)
{
    if (isWordCharacter(text, at - 1)
        || !(text.mid(at).startsWith(u"https://") || text.mid(at).startsWith(u"http://")))
        return at;
    qsizetype end = at;
    while (end < text.size() && !text.at(end).isSpace())
        ++end;
    return end;
}

// The run of exactly count markers that closes the one before from, or -1.
// Code spans in between are stepped over: a marker inside code is code.
qsizetype closingMarkers(QStringView text, qsizetype from, qsizetype count, QChar marker)
{
    for (qsizetype at = from; at < text.size();) {
        const QChar c = text.at(at);
        if (c == QLatin1Char('`')) {
            const qsizetype run = runLength(text, at, c);
            const qsizetype close = closingBackticks(text, at + run, run);
            at = close >= 0 ? close + run : at + run;
            continue;
        }
        if (c != marker) {
            ++at;
            continue;
        }
        const qsizetype run = runLength(text, at, c);
        if (run == count && at > from && canClose(text, at, run, marker))
            return at;
        at += run;
    }
    return -1;
}

struct Link
{
    QStringView text;
    QString url;
    qsizetype end = 0; // just after the closing parenthesis
};

// [text](url) at at: the text may hold balanced brackets, the address
// balanced parentheses (as Wikipedia's do), and no white space.
std::optional<Link> linkAt(QStringView text, qsizetype at)
{
    qsizetype depth = 0;
    qsizetype close = -1;
    for (qsizetype i = at; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('['))
            ++depth;
        else if (text.at(i) == QLatin1Char(']') && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close < 0 || close + 1 >= text.size() || text.at(close + 1) != QLatin1Char('('))
        return std::nullopt;
    depth = 0;
    for (qsizetype i = close + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace())
            return std::nullopt;
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')') && --depth == 0)
            return Link{text.mid(at + 1, close - at - 1), text.mid(close + 2, i - close - 2).toString(), i + 1};
    }
    return std::nullopt;
}

// Telegram refuses the whole message for a link it does not take ("Wrong
// HTTP URL"): only web addresses with a host name of the internet go out
// as links.
bool isWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && host.contains(QLatin1Char('.')) && !host.endsWith(QLatin1Char('.'));
}

struct InlineRules
{
    bool code = true;
    bool links = true;
};

void writeInline(Output &out, QStringView text, InlineRules rules)
{
    for (qsizetype at = 0; at < text.size();) {
        const QChar c = text.at(at);
        if (c == QLatin1Char('`')) {
            const qsizetype run = runLength(text, at, c);
            const qsizetype close = closingBackticks(text, at + run, run);
            if (close < 0) {
                out.result.text += text.mid(at, run);
                at += run;
                continue;
            }
            QStringView code = text.mid(at + run, close - at - run);
            // `` `x` `` shows `x`: one space on each side is padding.
            if (code.size() >= 2 && code.front() == QLatin1Char(' ') && code.back() == QLatin1Char(' ')
                && !code.trimmed().isEmpty())
                code = code.mid(1, code.size() - 2);
            const qsizetype start = out.position();
            out.result.text += code;
            // Telegram nests no code inside a link: there it is the link's text.
            if (rules.code)
                out.close(QStringLiteral("code"), start);
            at = close + run;
            continue;
        }
        if (c == QLatin1Char('[') && rules.links) {
            if (const std::optional<Link> link = linkAt(text, at)) {
                if (isWebAddress(link->url)) {
                    const qsizetype start = out.position();
                    writeInline(out, link->text.isEmpty() ? QStringView(link->url) : link->text, {false, false});
                    out.close(QStringLiteral("text_link"), start, std::nullopt, link->url);
                } else {
                    out.result.text += text.mid(at, link->end - at);
                }
                at = link->end;
                continue;
            }
        }
        if (c == QLatin1Char('*') || c == QLatin1Char('_')) {
            const qsizetype run = runLength(text, at, c);
            const bool known = c == QLatin1Char('*') ? run <= 3 : run == 1;
            if (known && canOpen(text, at, run, c)) {
                const qsizetype close = closingMarkers(text, at + run, run, c);
                if (close >= 0) {
                    const qsizetype start = out.position();
                    writeInline(out, text.mid(at + run, close - at - run), rules);
                    if (run >= 2)
                        out.close(QStringLiteral("bold"), start);
                    if (run != 2)
                        out.close(QStringLiteral("italic"), start);
                    at = close + run;
                    continue;
                }
            }
            out.result.text += text.mid(at, run);
            at += run;
            continue;
        }
        if (const qsizetype end = bareAddressEnd(text, at); end > at) {
            out.result.text += text.mid(at, end - at);
            at = end;
            continue;
        }
        out.result.text += c;
        ++at;
    }
}

// "## Title ##" -> "Title"; none when the line is no heading.
std::optional<QStringView> headingText(QStringView line)
{
    const qsizetype indent = leadingSpaces(line);
    if (indent > 3)
        return std::nullopt;
    const qsizetype hashes = runLength(line, indent, QLatin1Char('#'));
    if (hashes < 1 || hashes > 6 || !isSpaceAt(line, indent + hashes))
        return std::nullopt;
    QStringView title = line.mid(indent + hashes).trimmed();
    // A closing run of hashes after a space is no part of the title.
    qsizetype end = title.size();
    while (end > 0 && title.at(end - 1) == QLatin1Char('#'))
        --end;
    if (end == 0)
        return title.left(0);
    if (end < title.size() && title.at(end - 1).isSpace())
        title = title.left(end).trimmed();
    return title;
}

QStringView withoutQuoteMarker(QStringView line)
{
    if (!line.startsWith(QLatin1Char('>')))
        return line;
    line = line.mid(1);
    if (!line.isEmpty() && line.front().isSpace())
        line = line.mid(1);
    return line;
}

} // namespace

FormattedText MarkdownEntities::fromMarkdown(const QString &markdown)
{
    Output out;
    std::optional<Fence> fence;
    qsizetype blockStart = 0;
    bool firstLine = true;
    const auto newLine = [&] {
        if (!firstLine)
            out.result.text += QLatin1Char('\n');
        firstLine = false;
    };
    const auto closeBlock = [&] {
        // The line breaks that end a block are no part of its code.
        qsizetype end = out.position();
        while (end > blockStart && out.result.text.at(end - 1) == QLatin1Char('\n'))
            --end;
        if (end > blockStart)
            out.result.entities.append(
                TgMessageEntity{QStringLiteral("pre"), blockStart, end - blockStart,
                                fence->language.isEmpty() ? std::nullopt : std::optional<QString>(fence->language),
                                std::nullopt, std::nullopt, std::nullopt});
        fence.reset();
    };

    bool blockHasLine = false;
    for (QStringView line : QStringView(markdown).split(QLatin1Char('\n'))) {
        if (fence) {
            if (closesFence(line, *fence)) {
                closeBlock();
                continue;
            }
            newLine();
            if (!blockHasLine) {
                blockStart = out.position();
                blockHasLine = true;
            }
            // The fence's own indentation is no part of the code.
            out.result.text += line.mid(std::min(leadingSpaces(line), fence->indent));
            continue;
        }
        line = withoutQuoteMarker(line);
        if (std::optional<Fence> opening = openingFence(line)) {
            fence = std::move(opening);
            blockHasLine = false;
            blockStart = out.position();
            continue;
        }
        newLine();
        if (const std::optional<QStringView> title = headingText(line)) {
            const qsizetype start = out.position();
            writeInline(out, *title, {});
            // "## **Summary**": the line is bold already.
            out.result.entities.removeIf([start](const TgMessageEntity &entity) {
                return entity.offset >= start && entity.type == QLatin1String("bold");
            });
            out.close(QStringLiteral("bold"), start);
            continue;
        }
        writeInline(out, line, {});
    }
    if (fence)
        closeBlock();

    // Outer entities before the ones they hold, in the order of the text.
    std::stable_sort(out.result.entities.begin(), out.result.entities.end(),
                     [](const TgMessageEntity &a, const TgMessageEntity &b) {
                         return a.offset != b.offset ? a.offset < b.offset : a.length > b.length;
                     });
    return out.result;
}
