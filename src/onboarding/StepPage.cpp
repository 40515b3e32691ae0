#include "onboarding/StepPage.h"

#include "widgets/WidgetParts.h"

#include <QLabel>
#include <QVBoxLayout>

StepPage::StepPage(const QString &title, const QString &subtitle, QWidget *parent) : QWidget(parent)
{
    _content = new QVBoxLayout(this);
    // The page scrolls between the wizard's bands.
    _content->setContentsMargins(sideMargin, 4, sideMargin, 8);
    _content->setSpacing(12);
    if (!title.isEmpty()) {
        QLabel *heading = WidgetParts::label(title, "title");
        heading->setObjectName(QStringLiteral("pageTitle"));
        _content->addWidget(heading);
        QLabel *line = WidgetParts::label(subtitle, "dim");
        line->setObjectName(QStringLiteral("pageSubtitle"));
        _content->addWidget(line);
        _content->addSpacing(4);
    }
}

void StepPage::setScrollBarWidth(int width)
{
    QMargins margins = _content->contentsMargins();
    margins.setRight(std::max(0, sideMargin - width));
    _content->setContentsMargins(margins);
}
