#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRectF;

// The screens' icons, drawn with QPainter as strokes on a 24-unit grid, so they
// stay sharp at any size and take any colour; nothing is loaded from disk or
// the network.
namespace Icons {

enum class Kind {
    paperPlane,
    code,
    play,
    stop,
    chevronRight,
    arrowLeft,
    arrowRight,
    pencil,
    folder,
    folderOpen,
    robot,
    person,
    rocket,
    check,
    checkCircle,
    cross,
    warning,
    refresh,
    copy,
    externalLink,
    update,
    lightbulb,
    info,
    error, // a filled circle with an exclamation mark, for error lines
    trash,
};

// Draws kind into rect (square) with color.
void paint(QPainter &painter, Kind kind, const QRectF &rect, const QColor &color);

// A pixmap of size by size logical pixels, sharp on high-density screens.
QPixmap pixmap(Kind kind, int size, const QColor &color, qreal devicePixelRatio = 2.0);

// The application's mark: kind in white on a rounded square filled with the
// accent gradient.
QPixmap mark(Kind kind, int size, qreal devicePixelRatio = 2.0);

// An icon for buttons; Qt dims it for the disabled state.
QIcon icon(Kind kind, const QColor &color, int size = 18);

} // namespace Icons
