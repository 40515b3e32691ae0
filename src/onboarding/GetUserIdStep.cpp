#include "onboarding/GetUserIdStep.h"

#include "onboarding/OnboardingWizardState.h"
#include "onboarding/TelegramLinks.h"
#include "platform/PlatformServices.h"
#include "widgets/Theme.h"
#include "widgets/TrailingIndicator.h"
#include "widgets/WidgetParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

StepPage *GetUserIdStep::make(OnboardingWizardState &state, const PlatformServices &platform)
{
    OnboardingWizardState *wizard = &state;
    return new GetUserIdStep(
        state.userId(), state.isUserIdValid(), [wizard](QString text) { wizard->onUserIdChanged(std::move(text)); },
        platform.urlOpener);
}

bool GetUserIdStep::canProceed(const OnboardingWizardState &state) const
{
    return state.isUserIdValid();
}

void GetUserIdStep::sync(const OnboardingWizardState &state)
{
    _show(state.userId(), state.isUserIdValid());
}

GetUserIdStep::GetUserIdStep(QString userId, bool isValid, std::function<void(QString)> onUserIdChanged,
                             UrlOpener *urlOpener, QWidget *parent)
    : StepPage(QStringLiteral("Get Your Telegram User ID"), QStringLiteral("This ensures only you can control your bot."),
               parent),
      _onUserIdChanged(std::move(onUserIdChanged)), _urlOpener(urlOpener)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("getUserIdStep"));

    QVBoxLayout *steps = nullptr;
    QFrame *instructions = card(&steps, 14, 10);
    steps->addLayout(iconHeading(Icons::Kind::person, QStringLiteral("Find your User ID"), Theme::accent));
    steps->addWidget(numberedStep(1, QStringLiteral("Open Telegram and search for @userinfobot")));
    steps->addWidget(numberedStep(2, QStringLiteral("Send any message to the bot")));
    steps->addWidget(numberedStep(3, QStringLiteral("Copy the \"Id\" number it sends back")));
    QPushButton *open = button(QStringLiteral("Open @userinfobot in Telegram"), "outline", "openUserInfoBotButton");
    open->setIcon(Icons::icon(Icons::Kind::externalLink, Theme::text, 16));
    connect(open, &QPushButton::clicked, this, &GetUserIdStep::_openUserInfoBot);
    steps->addWidget(open);
    content()->addWidget(instructions);

    content()->addWidget(label(QStringLiteral("Your Telegram User ID"), "fieldLabel"));
    _controller = new QLineEdit(userId);
    _controller->setObjectName(QStringLiteral("userIdField"));
    QFont font = Theme::monospace(15);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    _controller->setFont(font);
    _controller->setPlaceholderText(QStringLiteral("1234567890"));
    // A number pad where there is one; other characters still go in.
    _controller->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText);
    _controller->setAccessibleName(QStringLiteral("Your Telegram User ID"));
    connect(_controller, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (_onUserIdChanged)
            _onUserIdChanged(text);
    });
    auto *indicator = new TrailingIndicator(_controller);
    _check = indicator->check();
    _check->setObjectName(QStringLiteral("userIdCheckMark"));
    content()->addWidget(_controller);

    _errorLine = errorLine("userIdError", &_error);
    _error->setText(notNumericMessage);
    content()->addWidget(_errorLine);

    QVBoxLayout *success = nullptr;
    _success = messageCard(Icons::Kind::checkCircle, Theme::running, QStringLiteral("green"), &success);
    _success->setObjectName(QStringLiteral("userIdOkCard"));
    QLabel *good = label(QStringLiteral("User ID looks good!"), "heading");
    Theme::setTint(good, QStringLiteral("green"));
    success->addWidget(good);
    content()->addWidget(_success);
    content()->addStretch(1);

    _show(userId, isValid);
}

QWidget *GetUserIdStep::firstFocus() const
{
    return _controller;
}

void GetUserIdStep::_show(const QString &userId, bool isValid)
{
    const bool showError = !userId.isEmpty() && !isValid;
    _check->setVisible(isValid);
    _errorLine->setVisible(showError);
    _success->setVisible(isValid);
    Theme::setFlag(_controller, "error", showError);
    Theme::setFlag(_controller, "success", isValid);
}

void GetUserIdStep::_openUserInfoBot()
{
    TelegramLinks::openIfPossible(_urlOpener, TelegramLinks::userInfoBot);
}
