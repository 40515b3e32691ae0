#pragma once

#include "onboarding/OnboardingEnvironment.h"
#include "onboarding/OnboardingEvents.h"
#include "onboarding/TelegramValidator.h"
#include "settings/ProjectConfig.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

// Everything the onboarding wizard knows, apart from its pages: the step shown,
// the claude check, the token check, the user ID, the project folder and name,
// and the onboarding events. The pages show these values and report edits
// back; the wizard screen draws itself from them on every changed(). It runs
// without a screen, so its rules can be driven directly.
class OnboardingWizardState : public QObject
{
    Q_OBJECT
public:
    static constexpr int totalSteps = 6;
    // Shorter tokens are not checked at all.
    static constexpr int minTokenLengthToCheck = TelegramValidator::minTokenLength;

    OnboardingWizardState(OnboardingEnvironment environment, QString installId,
                          std::function<void(ProjectConfig)> onComplete, std::function<void()> onSkip,
                          QObject *parent = nullptr);
    ~OnboardingWizardState() override;

    // Sends "started", then starts the claude check; waits for neither.
    void initState();

    int currentStep() const { return _currentStep; }
    bool claudeInstalled() const { return _claudeInstalled; }
    const std::optional<QString> &claudePath() const { return _claudePath; }
    bool isCheckingClaude() const { return _isCheckingClaude; }
    const QString &botToken() const { return _botToken; }
    const std::optional<QString> &botUsername() const { return _botUsername; }
    bool isValidatingToken() const { return _isValidatingToken; }
    const std::optional<QString> &tokenError() const { return _tokenError; }
    const QString &userId() const { return _userId; }
    bool isUserIdValid() const { return _isUserIdValid; }
    const QString &projectPath() const { return _projectPath; }
    const QString &projectName() const { return _projectName; }
    bool hasCompleted() const { return _hasCompleted; }

    // The title of each step, "Welcome" to "Launch".
    static QString stepTitle(int step);

    QCoro::Task<> checkClaudeCli();
    QCoro::Task<> validateBotToken(QString text);
    void onUserIdChanged(QString text);
    void onProjectSelected(QString path, QString name);
    // One page on, or past the last one the finished project to onComplete;
    // whether the current page lets the user go on is the page's own rule.
    void nextStep();
    void previousStep();
    void skip();

signals:
    void changed();

private:
    void _complete();
    void _trackOnboardingStarted();
    void _trackEvent(const QString &name);
    // Every change of state ends here: the screen redraws, and the token
    // check's retry is armed while the token page shows the network error.
    void _redraw();
    bool _showsNetworkError() const;
    // The same token checked again, quietly: the error stays until an
    // answer replaces it, and an edit meanwhile wins.
    QCoro::Task<> _retryTokenCheck();

    OnboardingEnvironment _environment;
    std::function<void(ProjectConfig)> _onComplete;
    std::function<void()> _onSkip;
    TelegramValidator _validator;
    OnboardingEvents _events;

    int _currentStep = 0;
    bool _claudeInstalled = false;
    std::optional<QString> _claudePath;
    bool _isCheckingClaude = true;
    QString _botToken;
    std::optional<QString> _botUsername;
    bool _isValidatingToken = false;
    std::optional<QString> _tokenError;
    QString _userId;
    bool _isUserIdValid = false;
    QString _projectPath;
    QString _projectName;
    bool _hasTrackedStart = false;
    bool _hasTrackedClaudeCli = false;
    // Only the newest token check may set the result: an answer for a token
    // that is no longer in the field is dropped.
    quint64 _tokenCheck = 0;
    // The project was handed over; later clicks on "Launch Bot" do nothing.
    bool _hasCompleted = false;
    QTimer _tokenRetry;
    bool _retryingToken = false;
};
