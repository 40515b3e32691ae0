#include "screens/UpdateBanner.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

UpdateBanner::UpdateBanner(QWidget *parent) : QFrame(parent)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("updateBanner"));
    Theme::setRole(this, "banner");
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 6, 5);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(Icons::Kind::update, 18, Theme::text));
    _text = label(QString(), nullptr, false);
    _text->setObjectName(QStringLiteral("updateText"));
    layout->addWidget(_text, 1);
    QPushButton *download = button(QStringLiteral("Download"), "primary", "downloadUpdateButton");
    Theme::setFlag(download, "compact", true);
    connect(download, &QPushButton::clicked, this, &UpdateBanner::downloadRequested);
    layout->addWidget(download);
}

void UpdateBanner::setVersion(const QString &version)
{
    _text->setText(QStringLiteral("Update available (v") + version + QLatin1Char(')'));
}
