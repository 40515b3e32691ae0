#pragma once

#include "widgets/Icons.h"

#include <QString>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Small builders shared by the main screen and the wizard, so every title,
// card and button of a kind looks the same (the look itself lives in the
// theme's style sheet).
namespace WidgetParts {

// The command that installs claude, as the screens show it.
inline const QString claudeInstallCommand = QStringLiteral("npm install -g @anthropic-ai/claude-code");

// A label with a style-sheet role ("title", "dim", "small", ...), word-wrapped
// unless told otherwise.
QLabel *label(const QString &text, const char *role = nullptr, bool wrap = true);
// A label that shows an icon of size by size points.
QLabel *iconLabel(Icons::Kind kind, int size, const QColor &color);
// A rounded card with a vertical layout of the given margins and spacing.
QFrame *card(QVBoxLayout **layout, int margin = 14, int spacing = 10);
// A button with a style-sheet role and an object name for tests.
QPushButton *button(const QString &text, const char *role, const char *objectName);
// A button with only an icon and a tooltip.
QPushButton *iconButton(Icons::Kind kind, const QColor &color, const QString &toolTip, const char *objectName,
                        int iconSize = 18);
// "1" in a small accent circle, then the text.
QWidget *numberedStep(int number, const QString &text);
// A small round badge with a check mark, then the text.
QWidget *checkedItem(const QString &text);
// A thin horizontal line.
QFrame *separator();
// An icon beside a bold heading, as the cards of the wizard start.
QHBoxLayout *iconHeading(Icons::Kind kind, const QString &text, const QColor &iconColor);
// A command in a dark box, in a fixed-width font, selectable (object name
// "installCommand"); trailing (a copy button, say) at its right end.
QFrame *commandBox(const QString &command, QWidget *trailing = nullptr);
// A card tinted with tint ("green", "accent", ...): an icon at the left of a
// column of texts that the caller fills through texts.
QFrame *messageCard(Icons::Kind kind, const QColor &iconColor, const QString &tint, QVBoxLayout **texts);
// An error line: the error icon, then the message in red (a word-wrapped
// label named objectName, given back through text); the row is named
// objectName + "Line". Shown and hidden as a whole.
QWidget *errorLine(const char *objectName, QLabel **text);
// A label whose text can be selected with the mouse and the keyboard and copied.
void makeSelectable(QLabel *label);

} // namespace WidgetParts
