#include "screens/MainHeader.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

MainHeader::MainHeader(QWidget *parent) : QWidget(parent)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("header"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(Icons::mark(Icons::Kind::paperPlane, 34));
    logo->setFixedSize(34, 34);
    layout->addWidget(logo);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    QLabel *title = label(QStringLiteral("Pendrel Vost"), "appTitle", false);
    title->setObjectName(QStringLiteral("appTitle"));
    texts->addWidget(title);
    _version = label(QString(), "small", false);
    _version->setObjectName(QStringLiteral("versionLabel"));
    texts->addWidget(_version);
    layout->addLayout(texts, 1);
    _badge = label(QString(), "badge", false);
    _badge->setObjectName(QStringLiteral("statusBadge"));
    layout->addWidget(_badge, 0, Qt::AlignVCenter);
}

QString MainHeader::badgeText(int running, int managers)
{
    if (managers == 0)
        return QStringLiteral("No projects");
    if (running == 0)
        return QStringLiteral("Stopped");
    return QStringLiteral("%1/%2 running").arg(running).arg(managers);
}

void MainHeader::update(const QString &version, int running, int managers)
{
    _version->setText(QLatin1Char('v') + version);
    _badge->setText(badgeText(running, managers));
    Theme::setTint(_badge, running > 0 ? QStringLiteral("green") : QString());
}
