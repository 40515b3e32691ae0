#include "onboarding/StepIndicator.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QPainter>

namespace {
constexpr int diameter = 24;
constexpr int lineLength = 18;
constexpr int lineGap = 4;
} // namespace

StepIndicator::StepIndicator(int currentStep, int totalSteps, QWidget *parent)
    : QWidget(parent), _currentStep(currentStep), _totalSteps(totalSteps)
{
    setObjectName(QStringLiteral("stepIndicator"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Step %1 of %2").arg(currentStep + 1).arg(totalSteps));
}

void StepIndicator::setCurrentStep(int step)
{
    if (step == _currentStep)
        return;
    _currentStep = step;
    setAccessibleName(QStringLiteral("Step %1 of %2").arg(step + 1).arg(_totalSteps));
    update();
}

StepIndicator::Circle StepIndicator::circle(int index) const
{
    if (index < _currentStep)
        return Circle::done;
    return index == _currentStep ? Circle::current : Circle::upcoming;
}

QSize StepIndicator::sizeHint() const
{
    const int width = _totalSteps * diameter + std::max(0, _totalSteps - 1) * (lineLength + 2 * lineGap);
    return QSize(width, diameter + 4);
}

void StepIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int left = (width() - sizeHint().width()) / 2;
    const qreal top = (height() - diameter) / 2.0;
    QColor faint(255, 255, 255, 45);
    QFont font = Theme::baseFont();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);

    for (int i = 0; i < _totalSteps; ++i) {
        const qreal x = left + i * (diameter + lineLength + 2 * lineGap);
        const QRectF box(x + 1, top + 1, diameter - 2, diameter - 2);
        switch (circle(i)) {
        case Circle::done:
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::accent);
            painter.drawEllipse(box);
            Icons::paint(painter, Icons::Kind::check, box.adjusted(5, 5, -5, -5), Qt::white);
            break;
        case Circle::current: {
            QColor tint = Theme::accent;
            tint.setAlpha(45);
            painter.setPen(QPen(Theme::accent, 2));
            painter.setBrush(tint);
            painter.drawEllipse(box);
            painter.setPen(Theme::accent);
            painter.drawText(box, Qt::AlignCenter, QString::number(i + 1));
            break;
        }
        case Circle::upcoming:
            painter.setPen(QPen(faint, 1.5));
            painter.setBrush(QColor(255, 255, 255, 8));
            painter.drawEllipse(box);
            painter.setPen(Theme::textFaint);
            painter.drawText(box, Qt::AlignCenter, QString::number(i + 1));
            break;
        }
        if (i + 1 < _totalSteps) {
            const qreal y = top + diameter / 2.0;
            const qreal start = x + diameter + lineGap;
            painter.setPen(QPen(lineIsAccent(i) ? Theme::accent : faint, 2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(start, y), QPointF(start + lineLength, y));
        }
    }
}
