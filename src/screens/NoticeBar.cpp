#include "screens/NoticeBar.h"

#include "screens/ScreenParts.h"
#include "screens/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>

NoticeBar::NoticeBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noticeBar"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(12, 0, 12, 12);
    auto *bar = new QFrame;
    Theme::setRole(bar, "notice");
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 9, 12, 9);
    _label = ScreenParts::label(QString());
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
    QWidget::show();
    _timer.start();
}

QString NoticeBar::text() const
{
    return isHidden() ? QString() : _label->text();
}

void NoticeBar::setDuration(std::chrono::milliseconds duration)
{
    _timer.setInterval(duration);
}
