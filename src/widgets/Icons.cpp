#include "widgets/Icons.h"

#include "widgets/Theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>

#include <cmath>

namespace Icons {

namespace {

// Every icon is drawn on a 24 by 24 grid with 2-unit round strokes.
void stroke(QPainter &p, const QColor &color, qreal width = 2.0)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
}

void fill(QPainter &p, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    return path;
}

void drawFolder(QPainter &p, const QColor &c, bool open)
{
    stroke(p, c);
    if (!open) {
        QPainterPath path;
        path.moveTo(3, 7);
        path.quadTo(3, 5, 5, 5);
        path.lineTo(9.5, 5);
        path.lineTo(11.5, 7);
        path.lineTo(19, 7);
        path.quadTo(21, 7, 21, 9);
        path.lineTo(21, 17);
        path.quadTo(21, 19, 19, 19);
        path.lineTo(5, 19);
        path.quadTo(3, 19, 3, 17);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(3, 10), QPointF(21, 10));
        return;
    }
    QPainterPath back;
    back.moveTo(3, 17);
    back.lineTo(3, 7);
    back.quadTo(3, 5, 5, 5);
    back.lineTo(9.5, 5);
    back.lineTo(11.5, 7);
    back.lineTo(17, 7);
    back.quadTo(19, 7, 19, 9);
    back.lineTo(19, 10);
    p.drawPath(back);
    QPainterPath front;
    front.moveTo(3, 19);
    front.lineTo(6.5, 11);
    front.lineTo(22, 11);
    front.lineTo(18.5, 19);
    front.closeSubpath();
    p.drawPath(front);
}

void drawRobot(QPainter &p, const QColor &c)
{
    stroke(p, c);
    p.drawRoundedRect(QRectF(4, 8, 16, 12), 3, 3);
    p.drawLine(QPointF(12, 8), QPointF(12, 4.5));
    fill(p, c);
    p.drawEllipse(QPointF(12, 3.5), 1.5, 1.5);
    p.drawEllipse(QPointF(9, 13), 1.5, 1.5);
    p.drawEllipse(QPointF(15, 13), 1.5, 1.5);
    stroke(p, c);
    p.drawLine(QPointF(9.5, 17), QPointF(14.5, 17));
    p.drawLine(QPointF(2, 13), QPointF(2, 15.5));
    p.drawLine(QPointF(22, 13), QPointF(22, 15.5));
}

void drawRocket(QPainter &p, const QColor &c)
{
    stroke(p, c);
    QPainterPath body;
    body.moveTo(12, 2.5);
    body.cubicTo(16.5, 5.5, 17, 11, 15.5, 16);
    body.lineTo(8.5, 16);
    body.cubicTo(7, 11, 7.5, 5.5, 12, 2.5);
    body.closeSubpath();
    p.drawPath(body);
    p.drawEllipse(QPointF(12, 9.5), 1.8, 1.8);
    p.drawPath(polyline({{8.5, 12}, {5, 15.5}, {5.5, 18.5}, {8.7, 16.5}}));
    p.drawPath(polyline({{15.5, 12}, {19, 15.5}, {18.5, 18.5}, {15.3, 16.5}}));
    p.drawLine(QPointF(10.5, 19), QPointF(10, 21.5));
    p.drawLine(QPointF(13.5, 19), QPointF(14, 21.5));
}

void drawLightbulb(QPainter &p, const QColor &c)
{
    stroke(p, c);
    QPainterPath bulb;
    bulb.moveTo(9, 16);
    bulb.cubicTo(9, 13.5, 5.5, 12.5, 5.5, 9);
    bulb.cubicTo(5.5, 5.3, 8.5, 2.5, 12, 2.5);
    bulb.cubicTo(15.5, 2.5, 18.5, 5.3, 18.5, 9);
    bulb.cubicTo(18.5, 12.5, 15, 13.5, 15, 16);
    bulb.closeSubpath();
    p.drawPath(bulb);
    p.drawLine(QPointF(9.5, 19), QPointF(14.5, 19));
    p.drawLine(QPointF(10.5, 21.5), QPointF(13.5, 21.5));
}

} // namespace

void paint(QPainter &p, Kind kind, const QRectF &rect, const QColor &c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(rect.topLeft());
    p.scale(rect.width() / 24.0, rect.height() / 24.0);
    switch (kind) {
    case Kind::paperPlane: {
        stroke(p, c);
        QPainterPath path = polyline({{21.5, 2.5}, {2.5, 10}, {10, 13.5}, {13.5, 21.5}, {21.5, 2.5}});
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(21.5, 2.5), QPointF(10, 13.5));
        break;
    }
    case Kind::code:
        stroke(p, c, 2.2);
        p.drawPath(polyline({{8, 6.5}, {2.5, 12}, {8, 17.5}}));
        p.drawPath(polyline({{16, 6.5}, {21.5, 12}, {16, 17.5}}));
        p.drawLine(QPointF(13.5, 4.5), QPointF(10.5, 19.5));
        break;
    case Kind::play: {
        fill(p, c);
        QPainterPath path = polyline({{7, 4.5}, {19.5, 12}, {7, 19.5}});
        path.closeSubpath();
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
        break;
    }
    case Kind::stop:
        fill(p, c);
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        break;
    case Kind::chevronRight:
        stroke(p, c);
        p.drawPath(polyline({{9.5, 6}, {15.5, 12}, {9.5, 18}}));
        break;
    case Kind::arrowLeft:
        stroke(p, c);
        p.drawLine(QPointF(19.5, 12), QPointF(4.5, 12));
        p.drawPath(polyline({{11, 5.5}, {4.5, 12}, {11, 18.5}}));
        break;
    case Kind::arrowRight:
        stroke(p, c);
        p.drawLine(QPointF(4.5, 12), QPointF(19.5, 12));
        p.drawPath(polyline({{13, 5.5}, {19.5, 12}, {13, 18.5}}));
        break;
    case Kind::pencil: {
        stroke(p, c);
        QPainterPath path = polyline({{16.5, 3.5}, {20.5, 7.5}, {8, 20}, {3.5, 20.5}, {4, 16}});
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(14, 6), QPointF(18, 10));
        break;
    }
    case Kind::folder:
        drawFolder(p, c, false);
        break;
    case Kind::folderOpen:
        drawFolder(p, c, true);
        break;
    case Kind::robot:
        drawRobot(p, c);
        break;
    case Kind::person: {
        stroke(p, c);
        p.drawEllipse(QPointF(12, 8), 4, 4);
        QPainterPath body;
        body.moveTo(4, 21);
        body.cubicTo(4, 16, 7.5, 14, 12, 14);
        body.cubicTo(16.5, 14, 20, 16, 20, 21);
        p.drawPath(body);
        break;
    }
    case Kind::rocket:
        drawRocket(p, c);
        break;
    case Kind::check:
        stroke(p, c, 2.4);
        p.drawPath(polyline({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}}));
        break;
    case Kind::checkCircle:
        fill(p, c);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        stroke(p, QColor(0x10, 0x10, 0x16), 2.4);
        p.drawPath(polyline({{7.5, 12.5}, {10.7, 15.5}, {16.5, 9}}));
        break;
    case Kind::cross:
        stroke(p, c, 2.4);
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Kind::warning: {
        stroke(p, c);
        QPainterPath path = polyline({{12, 3}, {22, 20.5}, {2, 20.5}});
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        fill(p, c);
        p.drawEllipse(QPointF(12, 17.3), 1.2, 1.2);
        break;
    }
    case Kind::refresh: {
        stroke(p, c);
        p.drawArc(QRectF(4, 4, 16, 16), 40 * 16, 280 * 16);
        const qreal angle = 40.0 * M_PI / 180.0;
        const QPointF end(12 + 8 * std::cos(angle), 12 - 8 * std::sin(angle));
        p.drawPath(polyline({{end.x() - 4.5, end.y() - 0.8}, end, {end.x() + 0.3, end.y() - 4.6}}));
        break;
    }
    case Kind::copy:
        stroke(p, c);
        p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12), 2, 2);
        p.drawPath(polyline({{15.5, 5.5}, {15.5, 4.5}, {3.5, 4.5}, {3.5, 15.5}, {5.5, 15.5}}));
        break;
    case Kind::externalLink:
        stroke(p, c);
        p.drawPath(polyline({{11, 4.5}, {4.5, 4.5}, {4.5, 19.5}, {19.5, 19.5}, {19.5, 13}}));
        p.drawPath(polyline({{14, 4.5}, {19.5, 4.5}, {19.5, 10}}));
        p.drawLine(QPointF(19.5, 4.5), QPointF(11, 13));
        break;
    case Kind::update:
        stroke(p, c);
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 7), QPointF(12, 16.5));
        p.drawPath(polyline({{8, 12.5}, {12, 16.5}, {16, 12.5}}));
        break;
    case Kind::lightbulb:
        drawLightbulb(p, c);
        break;
    case Kind::info:
        stroke(p, c);
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        fill(p, c);
        p.drawEllipse(QPointF(12, 7.6), 1.3, 1.3);
        break;
    case Kind::error:
        fill(p, c);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        stroke(p, QColor(0x10, 0x10, 0x16), 2.6);
        p.drawLine(QPointF(12, 6.8), QPointF(12, 13.2));
        fill(p, QColor(0x10, 0x10, 0x16));
        p.drawEllipse(QPointF(12, 17.0), 1.5, 1.5);
        break;
    case Kind::trash:
        stroke(p, c);
        p.drawLine(QPointF(3.5, 6.5), QPointF(20.5, 6.5));
        p.drawPath(polyline({{9, 6.5}, {9, 3.5}, {15, 3.5}, {15, 6.5}}));
        p.drawPath(polyline({{5.5, 6.5}, {6.5, 20.5}, {17.5, 20.5}, {18.5, 6.5}}));
        p.drawLine(QPointF(10, 10.5), QPointF(10, 16.5));
        p.drawLine(QPointF(14, 10.5), QPointF(14, 16.5));
        break;
    }
    p.restore();
}

QPixmap pixmap(Kind kind, int size, const QColor &color, qreal devicePixelRatio)
{
    QPixmap result(QSize(size, size) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    paint(painter, kind, QRectF(0, 0, size, size), color);
    return result;
}

QPixmap mark(Kind kind, int size, qreal devicePixelRatio)
{
    QPixmap result(QSize(size, size) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, Theme::accentStart);
    gradient.setColorAt(1, Theme::accentEnd);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    const qreal radius = size * 0.26;
    painter.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
    const qreal inset = size * 0.24;
    paint(painter, kind, QRectF(inset, inset, size - 2 * inset, size - 2 * inset), Qt::white);
    return result;
}

QIcon icon(Kind kind, const QColor &color, int size)
{
    return QIcon(pixmap(kind, size, color));
}

} // namespace Icons
