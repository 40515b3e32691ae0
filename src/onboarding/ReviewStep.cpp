#include "onboarding/ReviewStep.h"

#include "onboarding/OnboardingWizardState.h"
#include "widgets/ElidedLabel.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// One configuration item: icon, small label, the value (and a line under it),
// and a green check mark at the right end.
QWidget *item(Icons::Kind kind, const QString &caption, const QString &value, const char *objectName,
              const QString &under = QString())
{
    using namespace WidgetParts;
    auto *row = new QWidget;
    row->setObjectName(QLatin1String(objectName));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(12);
    layout->addWidget(iconLabel(kind, 22, Theme::accent));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(label(caption, "small"));
    auto *valueLabel = new ElidedLabel(value, Qt::ElideRight);
    valueLabel->setObjectName(QStringLiteral("value"));
    Theme::setRole(valueLabel, "projectName");
    texts->addWidget(valueLabel);
    if (!under.isEmpty()) {
        auto *underLabel = new ElidedLabel(under, Qt::ElideRight);
        underLabel->setObjectName(QStringLiteral("detail"));
        Theme::setRole(underLabel, "monoSmall");
        texts->addWidget(underLabel);
    }
    layout->addLayout(texts, 1);
    layout->addWidget(iconLabel(Icons::Kind::check, 18, Theme::running));
    return row;
}

} // namespace

StepPage *ReviewStep::make(OnboardingWizardState &state, const PlatformServices &)
{
    return new ReviewStep(state.projectName(), state.projectPath(), state.botUsername(), state.userId());
}

ReviewStep::ReviewStep(const QString &projectName, const QString &projectPath,
                       const std::optional<QString> &botUsername, const QString &userId, QWidget *parent)
    : StepPage(QStringLiteral("Ready to Launch!"),
               QStringLiteral("Review your configuration and start coding from anywhere."), parent)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("reviewStep"));

    QVBoxLayout *summary = nullptr;
    QFrame *configuration = card(&summary, 14, 8);
    summary->addWidget(item(Icons::Kind::folder, QStringLiteral("Project"), projectName, "reviewProject", projectPath));
    summary->addWidget(separator());
    summary->addWidget(item(Icons::Kind::robot, QStringLiteral("Telegram Bot"),
                            QLatin1Char('@') + botUsername.value_or(QStringLiteral("your-bot")), "reviewBot"));
    summary->addWidget(separator());
    summary->addWidget(item(Icons::Kind::person, QStringLiteral("Your User ID"), userId, "reviewUserId"));
    content()->addWidget(configuration);

    QVBoxLayout *next = nullptr;
    QFrame *nextCard = card(&next, 14, 8);
    next->addLayout(iconHeading(Icons::Kind::rocket, QStringLiteral("What happens next"), Theme::accent));
    next->addWidget(numberedStep(1, QStringLiteral("Your bot will start running")));
    next->addWidget(numberedStep(2, QStringLiteral("Open Telegram and message your bot")));
    next->addWidget(numberedStep(3, QStringLiteral("Ask Claude to do something with your code!")));
    next->addWidget(label(QStringLiteral("Try: \"What files are in this project?\""), "italic"));
    content()->addWidget(nextCard);

    QVBoxLayout *ready = nullptr;
    QFrame *readyCard = messageCard(Icons::Kind::checkCircle, Theme::running, QStringLiteral("green"), &ready);
    readyCard->setObjectName(QStringLiteral("readyCard"));
    ready->addWidget(label(QStringLiteral("Everything is configured. Click \"Launch Bot\" to get started!")));
    content()->addWidget(readyCard);
    content()->addStretch(1);
}
