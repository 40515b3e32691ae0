#pragma once

#include "onboarding/StepPage.h"
#include "onboarding/TelegramValidator.h"

#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class UrlOpener;

// How to find one's Telegram user ID, and the field for it.
class GetUserIdStep : public StepPage
{
    Q_OBJECT
public:
    static inline const QString &notNumericMessage = TelegramValidator::userIdMessage;

    GetUserIdStep(QString userId, bool isValid, std::function<void(QString)> onUserIdChanged, UrlOpener *urlOpener,
                  QWidget *parent = nullptr);

    static StepPage *make(OnboardingWizardState &state, const PlatformServices &platform);
    // On once the field holds a valid user ID.
    bool canProceed(const OnboardingWizardState &state) const override;
    void sync(const OnboardingWizardState &state) override;

    QWidget *firstFocus() const override;

private:
    void _show(const QString &userId, bool isValid);
    void _openUserInfoBot();

    std::function<void(QString)> _onUserIdChanged;
    UrlOpener *_urlOpener;
    QLineEdit *_controller;
    QLabel *_check;
    QWidget *_errorLine;
    QLabel *_error;
    QFrame *_success;
};
