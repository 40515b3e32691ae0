#include "widgets/NoticeBar.h"

#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

NoticeBar::NoticeBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noticeBar"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    parent->installEventFilter(this);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(12, 0, 12, 12);
    auto *bar = new QFrame;
    Theme::setRole(bar, "notice");
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 9, 12, 9);
    _label = WidgetParts::label(QString());
    _label->setObjectName(QStringLiteral("noticeText"));
    _label->setAlignment(Qt::AlignCenter);
    layout->addWidget(_label);
    outer->addWidget(bar);
    _timer.setSingleShot(true);
    _timer.setInterval(std::chrono::seconds(2));
    connect(&_timer, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

void NoticeBar::show(const QString &text)
{
    _label->setText(text);
    _place();
    QWidget::show();
    raise();
    _timer.start();
}

void NoticeBar::_place()
{
    const QWidget *over = parentWidget();
    const int wrapped = heightForWidth(over->width());
    const int height = wrapped > 0 ? wrapped : sizeHint().height();
    setGeometry(0, over->height() - height, over->width(), height);
}

bool NoticeBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

QString NoticeBar::text() const
{
    return isHidden() ? QString() : _label->text();
}

void NoticeBar::setDuration(std::chrono::milliseconds duration)
{
    _timer.setInterval(duration);
}
