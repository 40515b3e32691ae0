#pragma once

#include "onboarding/StepPage.h"

// The first page: what the application does and what the next steps will do.
class WelcomeStep : public StepPage
{
    Q_OBJECT
public:
    explicit WelcomeStep(QWidget *parent = nullptr);

    static StepPage *make(OnboardingWizardState &state, const PlatformServices &platform);
};
