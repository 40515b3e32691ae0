#pragma once

#include "telegram/FormattedText.h"

#include <QString>

// The Markdown that claude writes, as Telegram text with message entities:
// nothing for Telegram to parse, so nothing it can refuse and nothing to
// escape. Pure: text in, text and entities out.
//
// - A fenced code block (``` or ~~~, at most three spaces in) becomes a
//   "pre" with the fence's language; the fence lines go. Inside it nothing
//   is read as Markdown, and only a fence of the same character, at least
//   as long, closes it; one never closed runs to the end.
// - `code` becomes "code" (any number of backticks, closed by as many).
// - **bold** becomes "bold", *italic* and _italic_ "italic", ***both***
//   both; the markers go. An underscore inside a word or a path
//   (snake_case, /tmp/_build_/) is a letter, a marker with a space after it
//   (a list's "* ") opens nothing, and a bare web address stays whole.
// - A heading ("# " to "###### ") becomes a bold line without its hashes.
// - [text](url) becomes a "text_link" when the address is a web address
//   Telegram takes; the text may hold brackets of its own. Any other link
//   (a file of the project, an anchor) stays as written.
// - A quote marker at the start of a line goes, as in plain answers.
// Anything else, and every marker that is not closed, stays as it is.
namespace MarkdownEntities {

FormattedText fromMarkdown(const QString &markdown);

} // namespace MarkdownEntities
