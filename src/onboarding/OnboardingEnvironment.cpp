#include "onboarding/OnboardingEnvironment.h"

#include "BuildConfig.h"

OnboardingEnvironment OnboardingEnvironment::fromBuild()
{
    OnboardingEnvironment environment;
    environment.telegramApiServer = QUrl(QString::fromUtf8(BuildConfig::telegramApiServer));
    environment.makerApiServer = QUrl(QString::fromUtf8(BuildConfig::makerApiServer));
    return environment;
}
