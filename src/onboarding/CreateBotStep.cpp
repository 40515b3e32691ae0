#include "onboarding/CreateBotStep.h"

#include "async/Async.h"
#include "onboarding/OnboardingWizardState.h"
#include "onboarding/TelegramLinks.h"
#include "platform/PlatformServices.h"
#include "widgets/Spinner.h"
#include "widgets/Theme.h"
#include "widgets/TrailingIndicator.h"
#include "widgets/WidgetParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

StepPage *CreateBotStep::make(OnboardingWizardState &state, const PlatformServices &platform)
{
    OnboardingWizardState *wizard = &state;
    return new CreateBotStep(
        state.botToken(), state.botUsername(), state.isValidatingToken(), state.tokenError(),
        [wizard](QString text) { Async::startDetached(wizard->validateBotToken(std::move(text)), QStringLiteral("Token check")); },
        platform.urlOpener);
}

bool CreateBotStep::canProceed(const OnboardingWizardState &state) const
{
    return state.botUsername().has_value();
}

void CreateBotStep::sync(const OnboardingWizardState &state)
{
    _show(state.botUsername(), state.isValidatingToken(), state.tokenError());
}

CreateBotStep::CreateBotStep(QString botToken, std::optional<QString> botUsername, bool isValidating,
                             std::optional<QString> validationError, std::function<void(QString)> onTokenChanged,
                             UrlOpener *urlOpener, QWidget *parent)
    : StepPage(QStringLiteral("Create a Telegram Bot"),
               QStringLiteral("You'll use this bot to send messages to Claude from your phone."), parent),
      _onTokenChanged(std::move(onTokenChanged)), _urlOpener(urlOpener)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("createBotStep"));

    QVBoxLayout *steps = nullptr;
    QFrame *instructions = card(&steps, 14, 10);
    steps->addLayout(iconHeading(Icons::Kind::robot, QStringLiteral("Create a bot with BotFather"), Theme::accent));
    steps->addWidget(numberedStep(1, QStringLiteral("Open Telegram and search for @BotFather")));
    steps->addWidget(numberedStep(2, QStringLiteral("Send /newbot and follow the prompts")));
    QLabel *tip = label(QStringLiteral("Tip: Name the bot after the project you intend to work on"), "italic");
    tip->setContentsMargins(30, 0, 0, 0); // under the step texts, past the number badges
    steps->addWidget(tip);
    steps->addWidget(numberedStep(3, QStringLiteral("Copy the token it gives you and paste it below")));
    QPushButton *open = button(QStringLiteral("Open BotFather"), "outline", "openBotFatherButton");
    open->setIcon(Icons::icon(Icons::Kind::externalLink, Theme::text, 16));
    connect(open, &QPushButton::clicked, this, &CreateBotStep::_openBotFather);
    steps->addWidget(open);
    content()->addWidget(instructions);

    content()->addWidget(label(QStringLiteral("Bot Token"), "fieldLabel"));
    _controller = new QLineEdit(botToken);
    _controller->setObjectName(QStringLiteral("tokenField"));
    _controller->setFont(Theme::monospace(13));
    _controller->setPlaceholderText(QStringLiteral("123456789:ABCdefGHIjkl-MNOpqrSTUvwx..."));
    _controller->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    _controller->setAccessibleName(QStringLiteral("Bot Token"));
    connect(_controller, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (_onTokenChanged)
            _onTokenChanged(text);
    });
    auto *indicator = new TrailingIndicator(_controller);
    _spinner = indicator->spinner();
    _spinner->setObjectName(QStringLiteral("tokenSpinner"));
    _check = indicator->check();
    _check->setObjectName(QStringLiteral("tokenCheckMark"));
    content()->addWidget(_controller);

    _errorLine = errorLine("tokenError", &_error);
    content()->addWidget(_errorLine);

    QVBoxLayout *success = nullptr;
    _success = messageCard(Icons::Kind::checkCircle, Theme::running, QStringLiteral("green"), &success);
    _success->setObjectName(QStringLiteral("botConnectedCard"));
    QLabel *connected = label(QStringLiteral("Bot connected!"), "heading");
    Theme::setTint(connected, QStringLiteral("green"));
    success->addWidget(connected);
    _successName = label(QString(), "dim");
    _successName->setObjectName(QStringLiteral("botUsernameLabel"));
    success->addWidget(_successName);
    content()->addWidget(_success);
    content()->addStretch(1);

    _show(botUsername, isValidating, validationError);
}

QWidget *CreateBotStep::firstFocus() const
{
    return _controller;
}

void CreateBotStep::_show(const std::optional<QString> &botUsername, bool isValidating,
                          const std::optional<QString> &validationError)
{
    _spinner->setVisible(isValidating);
    _check->setVisible(!isValidating && botUsername.has_value());
    Theme::setFlag(_controller, "error", validationError.has_value());
    Theme::setFlag(_controller, "success", botUsername.has_value());
    _errorLine->setVisible(validationError.has_value());
    _error->setText(validationError.value_or(QString()));
    _success->setVisible(botUsername.has_value());
    _successName->setText(QLatin1Char('@') + botUsername.value_or(QString()));
}

void CreateBotStep::_openBotFather()
{
    TelegramLinks::openIfPossible(_urlOpener, TelegramLinks::botFather);
}
