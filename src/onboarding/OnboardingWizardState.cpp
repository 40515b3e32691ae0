#include "onboarding/OnboardingWizardState.h"

#include "async/Async.h"
#include "logging/LogService.h"
#include "network/NetworkAccess.h"

#include <QPointer>

namespace {

// One set of connections for the token checks and the events of a wizard.
std::shared_ptr<QNetworkAccessManager> network(OnboardingEnvironment &environment)
{
    if (!environment.network)
        environment.network = NetworkAccess::make();
    return environment.network;
}


} // namespace

OnboardingWizardState::OnboardingWizardState(OnboardingEnvironment environment, QString installId,
                                             std::function<void(ProjectConfig)> onComplete,
                                             std::function<void()> onSkip, QObject *parent)
    : QObject(parent), _environment(std::move(environment)), _onComplete(std::move(onComplete)),
      _onSkip(std::move(onSkip)),
      _validator(_environment.telegramApiServer, _environment.tokenCheckTimeout, network(_environment)),
      _events(_environment.makerApiServer, std::move(installId), _environment.eventTimeout, network(_environment))
{
    _tokenRetry.setSingleShot(true);
    _tokenRetry.setInterval(_environment.tokenRetryInterval);
    const auto retry = [this] { Async::startDetached(_retryTokenCheck(), QStringLiteral("Token check")); };
    connect(&_tokenRetry, &QTimer::timeout, this, retry);
    if (!_environment.networkReturn)
        _environment.networkReturn = NetworkReturn::system();
    connect(_environment.networkReturn.get(), &NetworkReturn::cameBack, this, retry);
    if (!_environment.checkClaude) {
        _environment.checkClaude = [locator = requiredLocator(_environment.claude)]() { return locator->checkAgain(); };
    }
}

OnboardingWizardState::~OnboardingWizardState() = default;

QString OnboardingWizardState::stepTitle(int step)
{
    static const QStringList titles = {QStringLiteral("Welcome"), QStringLiteral("Prerequisites"),
                                       QStringLiteral("Create Bot"), QStringLiteral("User ID"),
                                       QStringLiteral("Project"), QStringLiteral("Launch")};
    return titles.value(step);
}

void OnboardingWizardState::initState()
{
    _trackOnboardingStarted();
    [](QPointer<OnboardingWizardState> self) -> QCoro::Task<> {
        try {
            co_await self->checkClaudeCli();
        } catch (const std::exception &e) {
            logDetached(LogLevel::error, QStringLiteral("App"),
                        QStringLiteral("Onboarding claude check failed: ") + QString::fromUtf8(e.what()));
        }
    }(this);
}

void OnboardingWizardState::_trackOnboardingStarted()
{
    if (_hasTrackedStart)
        return;
    _hasTrackedStart = true;
    _trackEvent(QStringLiteral("started"));
}

void OnboardingWizardState::_trackEvent(const QString &name)
{
    _events.send(name);
}

QCoro::Task<> OnboardingWizardState::checkClaudeCli()
{
    QPointer<OnboardingWizardState> self(this);
    _isCheckingClaude = true;
    _redraw();
    // The check's function is copied: the wizard may be gone when it ends.
    const auto check = _environment.checkClaude;
    const ClaudeInstallCheck result = co_await check();
    if (!self)
        co_return;
    _claudeInstalled = result.installed;
    _claudePath = result.path;
    _isCheckingClaude = false;
    _redraw();
    if (_claudeInstalled && !_hasTrackedClaudeCli) {
        _hasTrackedClaudeCli = true;
        _trackEvent(QStringLiteral("claudecli_complete"));
    }
}

QCoro::Task<> OnboardingWizardState::validateBotToken(QString text)
{
    QPointer<OnboardingWizardState> self(this);
    const quint64 check = ++_tokenCheck;
    _botToken = text;
    _botUsername.reset();
    _tokenError.reset();
    _isValidatingToken = false;
    if (text.size() < minTokenLengthToCheck) {
        _redraw();
        co_return;
    }
    _isValidatingToken = true;
    _redraw();
    const TelegramValidationResult result = co_await _validator.validateToken(text);
    if (!self || check != _tokenCheck)
        co_return;
    _isValidatingToken = false;
    if (result.isValid) {
        _botUsername = result.username;
        _tokenError.reset();
    } else {
        _botUsername.reset();
        _tokenError = result.error;
    }
    _redraw();
}

void OnboardingWizardState::_redraw()
{
    if (!_showsNetworkError())
        _tokenRetry.stop();
    else if (!_tokenRetry.isActive() && !_retryingToken)
        _tokenRetry.start();
    emit changed();
}

bool OnboardingWizardState::_showsNetworkError() const
{
    return _currentStep == 2 && !_isValidatingToken && _tokenError == TelegramValidator::networkErrorMessage;
}

QCoro::Task<> OnboardingWizardState::_retryTokenCheck()
{
    if (_retryingToken || !_showsNetworkError())
        co_return;
    QPointer<OnboardingWizardState> self(this);
    _tokenRetry.stop();
    _retryingToken = true;
    const quint64 check = _tokenCheck;
    const TelegramValidationResult result = co_await _validator.validateToken(_botToken);
    if (!self)
        co_return;
    _retryingToken = false;
    if (check == _tokenCheck) {
        _botUsername = result.isValid ? result.username : std::nullopt;
        _tokenError = result.isValid ? std::nullopt : result.error;
    }
    _redraw();
}

void OnboardingWizardState::onUserIdChanged(QString text)
{
    _isUserIdValid = TelegramValidator::isValidUserId(text);
    _userId = std::move(text);
    _redraw();
}

void OnboardingWizardState::onProjectSelected(QString path, QString name)
{
    _projectPath = std::move(path);
    _projectName = std::move(name);
    _redraw();
}

void OnboardingWizardState::nextStep()
{
    if (_currentStep < totalSteps - 1) {
        ++_currentStep;
        _redraw();
        return;
    }
    _complete();
}

void OnboardingWizardState::previousStep()
{
    if (_currentStep <= 0)
        return;
    --_currentStep;
    _redraw();
}

void OnboardingWizardState::_complete()
{
    if (_hasCompleted)
        return;
    _hasCompleted = true;
    ProjectConfig project{_projectName, _projectPath, _botToken, _userId};
    if (_onComplete)
        _onComplete(std::move(project));
}

void OnboardingWizardState::skip()
{
    if (_onSkip)
        _onSkip();
}
