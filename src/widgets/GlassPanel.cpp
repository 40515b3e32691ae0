#include "widgets/GlassPanel.h"

#include "widgets/Theme.h"

#include <QLinearGradient>
#include <QPainter>

GlassPanel::GlassPanel(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void GlassPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A faint light from the top-left stands in for the frosted look.
    QLinearGradient fill(area.topLeft(), area.bottomRight());
    QColor top = Theme::panel.lighter(125);
    top.setAlpha(Theme::panel.alpha());
    fill.setColorAt(0, top);
    fill.setColorAt(0.45, Theme::panel);
    fill.setColorAt(1, Theme::panel);
    painter.setPen(QPen(Theme::panelBorder, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(area, Theme::panelRadius, Theme::panelRadius);
}
