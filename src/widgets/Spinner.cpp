#include "widgets/Spinner.h"

#include "widgets/Theme.h"

#include <QPainter>

Spinner::Spinner(int diameter, QWidget *parent) : QWidget(parent), _diameter(diameter)
{
    setFixedSize(diameter, diameter);
    _timer.setInterval(40);
    connect(&_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 30) % 360;
        update();
    });
    setAccessibleName(QStringLiteral("Loading"));
}

QSize Spinner::sizeHint() const
{
    return QSize(_diameter, _diameter);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = std::max(2.0, _diameter / 9.0);
    const QRectF circle = QRectF(rect()).adjusted(width, width, -width, -width);
    QColor track = Theme::accent;
    track.setAlpha(50);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(circle);
    painter.setPen(QPen(Theme::accent, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(circle, -_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent *)
{
    _timer.start();
}

void Spinner::hideEvent(QHideEvent *)
{
    _timer.stop();
}
