#include "screens/ClaudeWarning.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ClaudeWarning::ClaudeWarning(QWidget *parent) : QFrame(parent)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("claudeWarning"));
    Theme::setRole(this, "card");
    Theme::setTint(this, QStringLiteral("orange"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(iconLabel(Icons::Kind::warning, 18, Theme::warning));
    QLabel *title = label(QStringLiteral("Claude CLI not found"), "projectName", false);
    Theme::setTint(title, QStringLiteral("orange"));
    heading->addWidget(title, 1);
    layout->addLayout(heading);

    layout->addWidget(label(QStringLiteral("Install it by running this command in Terminal:"), "small"));
    QFrame *box = commandBox(claudeInstallCommand);
    layout->addWidget(box);
    // Under the command, where the user looks once it has run; beside the
    // title it made the card wider than the window.
    QPushButton *recheck = button(QStringLiteral("Check Again"), "text", "recheckClaudeButton");
    recheck->setIcon(Icons::icon(Icons::Kind::refresh, Theme::warning, 14));
    connect(recheck, &QPushButton::clicked, this, &ClaudeWarning::recheckRequested);
    layout->addWidget(recheck, 0, Qt::AlignRight);
}
