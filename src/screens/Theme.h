#pragma once

#include <QColor>
#include <QString>

class QApplication;

// The one place that knows how the application looks: a dark theme drawn on a
// rounded, translucent panel, a purple-to-blue accent, green for running, red
// for stopping and errors, orange for the claude warning. Widgets take their
// colours from here (or from the style sheet below), never their own.
namespace Theme {

inline const QColor panel{0x1c, 0x1c, 0x24, 0xf2};
inline const QColor panelBorder{0xff, 0xff, 0xff, 0x1f};
inline const QColor text{0xf2, 0xf2, 0xf7};
inline const QColor textDim{0xa0, 0xa0, 0xb0};
inline const QColor accentStart{0x8b, 0x5c, 0xf6}; // purple
inline const QColor accentEnd{0x3b, 0x82, 0xf6};   // blue
inline const QColor running{0x22, 0xc5, 0x5e};
inline const QColor danger{0xef, 0x44, 0x44};
inline const QColor warning{0xf9, 0x73, 0x16};
inline const QColor idle{0x8e, 0x8e, 0x99};

// The application-wide style sheet: dialogs and screens pick it up from the
// QApplication, so nothing needs to style itself.
QString styleSheet();

// Sets the dark palette, the style sheet and the US English locale.
void apply(QApplication &application);

} // namespace Theme
