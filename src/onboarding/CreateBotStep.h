#pragma once

#include "onboarding/StepPage.h"

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class Spinner;
class UrlOpener;

// How to get a bot token from BotFather, and the token field whose every edit
// is checked by the wizard; shows the check running, its error or the bot found.
class CreateBotStep : public StepPage
{
    Q_OBJECT
public:
    CreateBotStep(QString botToken, std::optional<QString> botUsername, bool isValidating,
                  std::optional<QString> validationError, std::function<void(QString)> onTokenChanged,
                  UrlOpener *urlOpener, QWidget *parent = nullptr);

    static StepPage *make(OnboardingWizardState &state, const PlatformServices &platform);
    // On once a check of the token as it now stands found the bot.
    bool canProceed(const OnboardingWizardState &state) const override;
    // The field keeps what the user typed; only the check's outcome is shown anew.
    void sync(const OnboardingWizardState &state) override;

    QWidget *firstFocus() const override;

private:
    void _show(const std::optional<QString> &botUsername, bool isValidating, const std::optional<QString> &validationError);
    void _openBotFather();

    std::function<void(QString)> _onTokenChanged;
    UrlOpener *_urlOpener;
    QLineEdit *_controller;
    Spinner *_spinner;
    QLabel *_check;
    QWidget *_errorLine;
    QLabel *_error;
    QFrame *_success;
    QLabel *_successName;
};
