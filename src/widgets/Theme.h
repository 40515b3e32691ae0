#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

// The one place that knows how the application looks: a dark theme drawn on a
// rounded, translucent panel, a purple-to-blue accent, green for running, red
// for stopping and errors, orange for the claude warning. Widgets take their
// colours from here and their look from the style sheet below through a
// "role" (what the widget is) and a "tint" (its state colour); they never
// carry colours of their own.
namespace Theme {

inline const QColor panel{0x17, 0x17, 0x1f, 0xeb};
inline const QColor panelBorder{0xff, 0xff, 0xff, 0x24};
inline const QColor card{0xff, 0xff, 0xff, 0x0d};
inline const QColor cardBorder{0xff, 0xff, 0xff, 0x17};
inline const QColor text{0xf2, 0xf2, 0xf7};
inline const QColor textDim{0xa8, 0xa8, 0xb8};
inline const QColor textFaint{0x74, 0x74, 0x86};
inline const QColor accentStart{0x8b, 0x5c, 0xf6}; // purple
inline const QColor accentEnd{0x3b, 0x82, 0xf6};   // blue
inline const QColor accent{0x76, 0x6c, 0xf4};      // between the two, for lines and rings
inline const QColor running{0x22, 0xc5, 0x5e};
inline const QColor danger{0xef, 0x44, 0x44};
inline const QColor warning{0xf9, 0x73, 0x16};
inline const QColor advice{0xf5, 0x9e, 0x0b}; // amber: the git advice
inline const QColor idle{0x8e, 0x8e, 0x99};

// Corner radius of the window's panel.
inline constexpr int panelRadius = 16;
// Kept free at the top of every screen, where the window's buttons sit.
inline constexpr int titleBarSpace = 28;

// The application-wide style sheet: the screens and the dialogs use it.
QString styleSheet();

// Sets the dark palette, the style sheet and the US English locale.
void apply(QApplication &application);

// What a widget is ("title", "card", "primary", ...) and its state colour
// ("green", "red", "orange", "accent" or "" for none), as the style sheet
// reads them. Setting a value it already has costs nothing.
void setRole(QWidget *widget, const char *role);
void setTint(QWidget *widget, const QString &tint);
// A boolean state the style sheet reads (e.g. "error" on a text field).
void setFlag(QWidget *widget, const char *name, bool on);

// The text font of the screens (set on the screens' root, so children inherit it).
QFont baseFont();
// The fixed-width font of commands, paths, tokens and log lines.
QFont monospace(int pixelSize);

} // namespace Theme
