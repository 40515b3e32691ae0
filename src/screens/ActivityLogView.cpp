#include "screens/ActivityLogView.h"

#include "screens/Theme.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// How many characters the lines new since oldLines take at the top of the
// text (lines arrive newest first, the oldest drop off the end); -1 when
// newLines do not continue oldLines.
int charactersAddedOnTop(const QStringList &oldLines, const QStringList &newLines)
{
    if (oldLines.isEmpty())
        return -1;
    const qsizetype added = newLines.indexOf(oldLines.first());
    if (added < 0)
        return -1;
    const qsizetype kept = std::min(oldLines.size(), newLines.size() - added);
    for (qsizetype i = 0; i < kept; ++i) {
        if (newLines[added + i] != oldLines[i])
            return -1;
    }
    int characters = 0;
    for (qsizetype i = 0; i < added; ++i)
        characters += int(newLines[i].size()) + 1;
    return characters;
}

} // namespace

ActivityLogView::ActivityLogView(QWidget *parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("activityLog"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(Theme::monospace(11));
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Activity Log"));
    document()->setDocumentMargin(6);
    // The view is rewritten at every change: no undo history to keep.
    document()->setUndoRedoEnabled(false);
}

bool ActivityLogView::isErrorLine(int index) const
{
    const QTextBlock block = document()->findBlockByNumber(index);
    return block.isValid() && block.charFormat().foreground().color() == Theme::danger;
}

void ActivityLogView::setLines(const QStringList &lines)
{
    if (lines == _lines)
        return;
    // What the user is reading and selecting stays where it is.
    const int shift = charactersAddedOnTop(_lines, lines);
    const QTextCursor before = textCursor();
    const int scrolled = verticalScrollBar()->value();
    _lines = lines;

    QTextCharFormat normal;
    normal.setForeground(Theme::textDim);
    QTextCharFormat error;
    error.setForeground(Theme::danger);
    QTextBlockFormat row;
    row.setBottomMargin(3);
    document()->clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    bool first = true;
    for (const QString &line : lines) {
        const QTextCharFormat &format = line.contains(QLatin1String("[ERR]")) ? error : normal;
        if (first)
            cursor.setBlockFormat(row);
        else
            cursor.insertBlock(row);
        cursor.setBlockCharFormat(format);
        cursor.insertText(line, format);
        first = false;
    }
    cursor.endEditBlock();

    QTextCursor after(document());
    if (before.hasSelection() && shift >= 0) {
        const int end = document()->characterCount() - 1;
        after.setPosition(std::min(before.anchor() + shift, end));
        after.setPosition(std::min(before.position() + shift, end), QTextCursor::KeepAnchor);
    }
    setTextCursor(after);
    verticalScrollBar()->setValue(scrolled);
}
