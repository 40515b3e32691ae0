#include "onboarding/WelcomeStep.h"

#include "widgets/WidgetParts.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

StepPage *WelcomeStep::make(OnboardingWizardState &, const PlatformServices &)
{
    return new WelcomeStep;
}

WelcomeStep::WelcomeStep(QWidget *parent) : StepPage(QString(), QString(), parent)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("welcomeStep"));
    QVBoxLayout *layout = content();
    layout->addSpacing(28);

    auto *mark = new QLabel;
    mark->setPixmap(Icons::mark(Icons::Kind::code, 72));
    mark->setFixedSize(72, 72);
    layout->addWidget(mark, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    QLabel *title = label(QStringLiteral("Welcome to Pendrel Vost"), "title");
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QLabel *tagline = label(QStringLiteral("Code from anywhere using Telegram"), "dim");
    tagline->setAlignment(Qt::AlignCenter);
    layout->addWidget(tagline);
    layout->addSpacing(18);

    QVBoxLayout *cardLayout = nullptr;
    QFrame *plan = card(&cardLayout, 16, 12);
    plan->setObjectName(QStringLiteral("welcomeCard"));
    cardLayout->addWidget(label(QStringLiteral("In the next few steps, we'll:"), "heading"));
    cardLayout->addWidget(checkedItem(QStringLiteral("Verify Claude Code is installed")));
    cardLayout->addWidget(checkedItem(QStringLiteral("Create your personal Telegram bot")));
    cardLayout->addWidget(checkedItem(QStringLiteral("Connect it to your project")));
    cardLayout->addSpacing(4);
    cardLayout->addWidget(label(QStringLiteral("This only takes a few minutes."), "small"));
    layout->addWidget(plan);
    layout->addStretch(1);
}
