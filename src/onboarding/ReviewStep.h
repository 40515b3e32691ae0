#pragma once

#include "onboarding/StepPage.h"

#include <optional>

// What the wizard collected, and what happens after "Launch Bot".
class ReviewStep : public StepPage
{
    Q_OBJECT
public:
    ReviewStep(const QString &projectName, const QString &projectPath, const std::optional<QString> &botUsername,
               const QString &userId, QWidget *parent = nullptr);

    static StepPage *make(OnboardingWizardState &state, const PlatformServices &platform);
};
