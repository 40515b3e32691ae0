#include "widgets/TrailingIndicator.h"

#include "widgets/Spinner.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>

namespace {
constexpr int size = 18;
constexpr int inset = 10;
} // namespace

TrailingIndicator::TrailingIndicator(QLineEdit *field)
    : QObject(field), _field(field), _spinner(new Spinner(size, field)),
      _check(WidgetParts::iconLabel(Icons::Kind::checkCircle, size, Theme::running))
{
    _check->setParent(field);
    _spinner->hide();
    _check->hide();
    QMargins margins = field->textMargins();
    margins.setRight(size + inset);
    field->setTextMargins(margins);
    field->installEventFilter(this);
    _place();
}

bool TrailingIndicator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _field && event->type() == QEvent::Resize)
        _place();
    return QObject::eventFilter(watched, event);
}

void TrailingIndicator::_place()
{
    const QRect area(_field->width() - size - inset, (_field->height() - size) / 2, size, size);
    _spinner->setGeometry(area);
    _check->setGeometry(area);
}
