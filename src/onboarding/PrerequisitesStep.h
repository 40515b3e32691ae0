#pragma once

#include "onboarding/StepPage.h"

#include <functional>
#include <optional>

class Clipboard;
class ElidedLabel;
class QFrame;
class QLabel;
class QPushButton;
class Spinner;

// Whether claude is installed: checking, found (with where), or not found with
// the install instructions and "Check Again".
class PrerequisitesStep : public StepPage
{
    Q_OBJECT
public:
    PrerequisitesStep(bool isInstalled, std::optional<QString> claudePath, bool isChecking,
                      std::function<void()> onCheckAgain, Clipboard *clipboard, QWidget *parent = nullptr);

    static StepPage *make(OnboardingWizardState &state, const PlatformServices &platform);
    // On once claude was found.
    bool canProceed(const OnboardingWizardState &state) const override;
    void sync(const OnboardingWizardState &state) override;

private:
    void _show(bool isInstalled, const std::optional<QString> &claudePath, bool isChecking);

    std::function<void()> _onCheckAgain;
    Clipboard *_clipboard;
    QFrame *_statusCard;
    Spinner *_spinner;
    QLabel *_statusIcon;
    ElidedLabel *_statusLine;
    QPushButton *_checkAgain;
    QFrame *_installCard;
};
