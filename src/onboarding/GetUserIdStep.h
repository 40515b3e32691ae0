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

    void update(const QString &userId, bool isValid);

    QWidget *firstFocus() const override;

private:
    void _openUserInfoBot();

    std::function<void(QString)> _onUserIdChanged;
    UrlOpener *_urlOpener;
    QLineEdit *_controller;
    QLabel *_check;
    QWidget *_errorLine;
    QLabel *_error;
    QFrame *_success;
};
