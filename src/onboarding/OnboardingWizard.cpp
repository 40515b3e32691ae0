#include "onboarding/OnboardingWizard.h"

#include "onboarding/CreateBotStep.h"
#include "onboarding/GetUserIdStep.h"
#include "onboarding/OnboardingWizardState.h"
#include "onboarding/PrerequisitesStep.h"
#include "onboarding/ReviewStep.h"
#include "onboarding/SelectProjectStep.h"
#include "onboarding/StepIndicator.h"
#include "onboarding/WelcomeStep.h"
#include "async/Async.h"
#include "screens/ScreenParts.h"
#include "screens/Theme.h"
#include "screens/WindowMover.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// The content of every band lines up on these margins: text buttons (Skip,
// Back) keep their padding to the left of it.
constexpr int sideMargin = StepPage::sideMargin;
constexpr int textButtonPadding = 8;
constexpr int headerSideWidth = 64;
} // namespace

OnboardingWizard::OnboardingWizard(OnboardingEnvironment environment, QString installId,
                                   std::function<void(ProjectConfig)> onComplete, std::function<void()> onSkip,
                                   PlatformServices platform, QWidget *parent)
    : QWidget(parent), _platform(platform),
      _state(new OnboardingWizardState(std::move(environment), std::move(installId), std::move(onComplete),
                                       std::move(onSkip), this))
{
    setObjectName(QStringLiteral("onboardingWizard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, Theme::titleBarSpace, 0, 14);
    layout->setSpacing(0);
    _buildHeader(layout);
    _buildStepContent(layout);
    _buildNavigationBar(layout);

    // Dragged by its top bar (the title, the counter and the step indicator),
    // so it can be moved off the window the token is copied from.
    new WindowMover(this, [this](QPoint at) { return at.y() < _indicator->mapTo(this, QPoint(0, _indicator->height())).y(); });

    connect(_state, &OnboardingWizardState::changed, this, &OnboardingWizard::_sync);
    _sync();
    _state->initState();
}

OnboardingWizard::~OnboardingWizard() = default;

void OnboardingWizard::_buildHeader(QVBoxLayout *layout)
{
    using namespace ScreenParts;
    auto *row = new QHBoxLayout;
    // Both ends equally wide, so that the title is centred in the window.
    row->setContentsMargins(sideMargin - textButtonPadding, 0, sideMargin - textButtonPadding, 0);
    _skip = button(QStringLiteral("Skip"), "text", "skipButton");
    _skip->setFixedWidth(headerSideWidth);
    connect(_skip, &QPushButton::clicked, this, [this] { _state->skip(); });
    QSizePolicy keepSpace = _skip->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    _skip->setSizePolicy(keepSpace);
    row->addWidget(_skip);
    _title = label(QString(), "heading", false);
    _title->setObjectName(QStringLiteral("stepTitle"));
    _title->setAlignment(Qt::AlignCenter);
    row->addWidget(_title, 1);
    _counter = label(QString(), "dim", false);
    _counter->setObjectName(QStringLiteral("stepCounter"));
    _counter->setFixedWidth(headerSideWidth);
    _counter->setContentsMargins(0, 0, textButtonPadding, 0);
    _counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(_counter);
    layout->addLayout(row);
    layout->addSpacing(10);
    _indicator = new StepIndicator(0, OnboardingWizardState::totalSteps);
    layout->addWidget(_indicator);
    layout->addSpacing(10);
}

void OnboardingWizard::_buildStepContent(QVBoxLayout *layout)
{
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("stepScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->verticalScrollBar()->installEventFilter(this);
    layout->addWidget(_scroll, 1);
}

bool OnboardingWizard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _scroll->verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        _fitPageToScrollBar();
    return QWidget::eventFilter(watched, event);
}

void OnboardingWizard::_fitPageToScrollBar()
{
    if (!_page)
        return;
    const QScrollBar *bar = _scroll->verticalScrollBar();
    _page->setScrollBarWidth(bar->isVisibleTo(_scroll) ? bar->sizeHint().width() : 0);
}

void OnboardingWizard::_buildNavigationBar(QVBoxLayout *layout)
{
    using namespace ScreenParts;
    auto *row = new QHBoxLayout;
    row->setContentsMargins(sideMargin - textButtonPadding, 10, sideMargin, 0);
    _back = button(QStringLiteral("Back"), "text", "wizardBackButton");
    _back->setIcon(Icons::icon(Icons::Kind::arrowLeft, Theme::textDim, 16));
    connect(_back, &QPushButton::clicked, this, [this] { _state->_previousStep(); });
    QSizePolicy keepSpace = _back->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    _back->setSizePolicy(keepSpace);
    row->addWidget(_back);
    row->addStretch(1);
    _primary = button(QString(), "primary", "continueButton");
    _primary->setMinimumWidth(140);
    _primary->setMinimumHeight(38);
    connect(_primary, &QPushButton::clicked, this, [this] { _state->_nextStep(); });
    row->addWidget(_primary);
    layout->addLayout(row);
}

void OnboardingWizard::_sync()
{
    const int step = _state->currentStep();
    if (step != _shownStep)
        _showPage(step);
    else
        _updatePage();

    _skip->setVisible(step == 0);
    _title->setText(OnboardingWizardState::stepTitle(step));
    _counter->setText(QStringLiteral("%1/%2").arg(step + 1).arg(OnboardingWizardState::totalSteps));
    _indicator->setCurrentStep(step);

    _back->setVisible(step > 0);
    const bool last = step == OnboardingWizardState::totalSteps - 1;
    _primary->setText(last ? QStringLiteral("Launch Bot") : QStringLiteral("Continue"));
    // The arrow goes after "Continue"; the rocket before "Launch Bot".
    _primary->setLayoutDirection(last ? Qt::LeftToRight : Qt::RightToLeft);
    _primary->setIcon(Icons::icon(last ? Icons::Kind::rocket : Icons::Kind::arrowRight, Qt::white, 16));
    _primary->setEnabled(_state->_canProceed());
}

void OnboardingWizard::_showPage(int step)
{
    _shownStep = step;
    if (QWidget *old = _scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    _page = _makePage(step);
    _scroll->setWidget(_page);
    _fitPageToScrollBar();
    _orderFocus();
    // Each page starts at its own input; pages without one at the primary
    // button (Back while that is disabled).
    QWidget *focus = _page->firstFocus();
    if (!focus)
        focus = _state->_canProceed() || step == 0 ? static_cast<QWidget *>(_primary) : _back;
    focus->setFocus(Qt::OtherFocusReason);
}

StepPage *OnboardingWizard::_makePage(int step)
{
    OnboardingWizardState *state = _state;
    switch (step) {
    case 1:
        return new PrerequisitesStep(
            state->claudeInstalled(), state->claudePath(), state->isCheckingClaude(),
            [state] { Async::startDetached(state->_checkClaudeCli(), QStringLiteral("Claude check")); }, _platform.clipboard);
    case 2:
        return new CreateBotStep(
            state->botToken(), state->botUsername(), state->isValidatingToken(), state->tokenError(),
            [state](QString text) { Async::startDetached(state->_validateBotToken(std::move(text)), QStringLiteral("Token check")); },
            _platform.urlOpener);
    case 3:
        return new GetUserIdStep(
            state->userId(), state->isUserIdValid(), [state](QString text) { state->_onUserIdChanged(std::move(text)); },
            _platform.urlOpener);
    case 4:
        return new SelectProjectStep(
            state->projectPath(), state->projectName(),
            [state](QString path, QString name) { state->_onProjectSelected(std::move(path), std::move(name)); },
            _platform.folderPicker);
    case 5:
        return new ReviewStep(state->projectName(), state->projectPath(), state->botUsername(), state->userId());
    default:
        return new WelcomeStep;
    }
}

void OnboardingWizard::_updatePage()
{
    if (auto *page = qobject_cast<PrerequisitesStep *>(_page))
        page->update(_state->claudeInstalled(), _state->claudePath(), _state->isCheckingClaude());
    else if (auto *page = qobject_cast<CreateBotStep *>(_page))
        page->update(_state->botUsername(), _state->isValidatingToken(), _state->tokenError());
    else if (auto *page = qobject_cast<GetUserIdStep *>(_page))
        page->update(_state->userId(), _state->isUserIdValid());
    else if (auto *page = qobject_cast<SelectProjectStep *>(_page))
        page->update(_state->projectPath());
}

void OnboardingWizard::_orderFocus()
{
    // Tab goes through the page first, then Back and the primary button.
    QList<QWidget *> chain{_skip};
    for (QWidget *child : _page->findChildren<QWidget *>()) {
        if (child->focusPolicy() & Qt::TabFocus)
            chain << child;
    }
    chain << _back << _primary;
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void OnboardingWizard::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (_primary->isEnabled())
            _state->_nextStep();
        event->accept();
        return;
    case Qt::Key_Escape:
        _state->_previousStep();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
