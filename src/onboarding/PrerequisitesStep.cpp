#include "onboarding/PrerequisitesStep.h"

#include "async/Async.h"
#include "onboarding/OnboardingWizardState.h"
#include "platform/Clipboard.h"
#include "platform/PlatformServices.h"
#include "widgets/ElidedLabel.h"
#include "widgets/Spinner.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StepPage *PrerequisitesStep::make(OnboardingWizardState &state, const PlatformServices &platform)
{
    OnboardingWizardState *wizard = &state;
    return new PrerequisitesStep(
        state.claudeInstalled(), state.claudePath(), state.isCheckingClaude(),
        [wizard] { Async::startDetached(wizard->checkClaudeCli(), QStringLiteral("Claude check")); }, platform.clipboard);
}

bool PrerequisitesStep::canProceed(const OnboardingWizardState &state) const
{
    return state.claudeInstalled();
}

void PrerequisitesStep::sync(const OnboardingWizardState &state)
{
    _show(state.claudeInstalled(), state.claudePath(), state.isCheckingClaude());
}

PrerequisitesStep::PrerequisitesStep(bool isInstalled, std::optional<QString> claudePath, bool isChecking,
                                     std::function<void()> onCheckAgain, Clipboard *clipboard, QWidget *parent)
    : StepPage(QStringLiteral("Check Prerequisites"), QStringLiteral("Pendrel Vost needs Claude Code CLI to work."), parent),
      _onCheckAgain(std::move(onCheckAgain)), _clipboard(clipboard)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("prerequisitesStep"));

    // The status card: icon, name, state line, and "Check Again" when not found.
    _statusCard = new QFrame;
    _statusCard->setObjectName(QStringLiteral("claudeStatusCard"));
    Theme::setRole(_statusCard, "card");
    auto *status = new QHBoxLayout(_statusCard);
    status->setContentsMargins(14, 12, 10, 12);
    status->setSpacing(12);
    _spinner = new Spinner(24);
    _spinner->setObjectName(QStringLiteral("claudeCheckSpinner"));
    _statusIcon = new QLabel;
    _statusIcon->setFixedSize(24, 24);
    status->addWidget(_spinner);
    status->addWidget(_statusIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(QStringLiteral("Claude Code CLI"), "heading"));
    _statusLine = new ElidedLabel(QString(), Qt::ElideMiddle);
    Theme::setRole(_statusLine, "small");
    _statusLine->setObjectName(QStringLiteral("claudeStatusLine"));
    texts->addWidget(_statusLine);
    status->addLayout(texts, 1);
    _checkAgain = button(QStringLiteral("Check Again"), "link", "checkAgainButton");
    connect(_checkAgain, &QPushButton::clicked, this, [this] {
        if (_onCheckAgain)
            _onCheckAgain();
    });
    status->addWidget(_checkAgain);
    content()->addWidget(_statusCard);

    // The install card, only while claude is not found.
    QVBoxLayout *install = nullptr;
    _installCard = card(&install, 14, 10);
    _installCard->setObjectName(QStringLiteral("installCard"));
    install->addWidget(label(QStringLiteral("How to install Claude Code CLI:"), "heading"));
    install->addWidget(numberedStep(1, QStringLiteral("Make sure you have Node.js 18+ installed")));
    install->addWidget(numberedStep(2, QStringLiteral("Open Terminal and run the command below")));
    install->addWidget(numberedStep(3, QStringLiteral("Follow the authentication prompts")));
    QPushButton *copy = iconButton(Icons::Kind::copy, Theme::textDim, QStringLiteral("Copy to clipboard"), "copyCommandButton");
    connect(copy, &QPushButton::clicked, this, [this] {
        if (_clipboard)
            _clipboard->setText(claudeInstallCommand);
    });
    QFrame *box = commandBox(claudeInstallCommand, copy);
    install->addWidget(box);
    install->addWidget(label(QStringLiteral("After installation, click \"Check Again\" above."), "small"));
    content()->addWidget(_installCard);
    content()->addStretch(1);

    _show(isInstalled, claudePath, isChecking);
}

void PrerequisitesStep::_show(bool isInstalled, const std::optional<QString> &claudePath, bool isChecking)
{
    const bool found = !isChecking && isInstalled;
    const bool notFound = !isChecking && !isInstalled;
    _spinner->setVisible(isChecking);
    _statusIcon->setVisible(!isChecking);
    if (found)
        _statusIcon->setPixmap(Icons::pixmap(Icons::Kind::check, 24, Theme::running));
    else if (notFound)
        _statusIcon->setPixmap(Icons::pixmap(Icons::Kind::cross, 24, Theme::danger));
    Theme::setTint(_statusCard, found ? QStringLiteral("green") : notFound ? QStringLiteral("red") : QString());
    if (isChecking)
        _statusLine->setText(QStringLiteral("Checking..."));
    else if (found)
        _statusLine->setText(QStringLiteral("Found at ")
                             + (claudePath && !claudePath->isEmpty() ? *claudePath : QStringLiteral("system path")));
    else
        _statusLine->setText(QStringLiteral("Not found"));
    _checkAgain->setVisible(notFound);
    _installCard->setVisible(notFound);
}
