#include "onboarding/OnboardingWizard.h"

#include "onboarding/CreateBotStep.h"
#include "onboarding/GetUserIdStep.h"
#include "onboarding/OnboardingWizardState.h"
#include "onboarding/PrerequisitesStep.h"
#include "onboarding/ReviewStep.h"
#include "onboarding/SelectProjectStep.h"
#include "onboarding/StepIndicator.h"
#include "onboarding/WelcomeStep.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"
#include "widgets/WindowMover.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <array>

namespace {
// The content of every band lines up on these margins: text buttons (Skip,
// Back) keep their padding to the left of it.
constexpr int sideMargin = StepPage::sideMargin;
constexpr int textButtonPadding = 8;
constexpr int headerSideWidth = 64;

// The pages, in their order.
const std::array<StepPage::Maker, OnboardingWizardState::totalSteps> pages{
    &WelcomeStep::make,   &PrerequisitesStep::make, &CreateBotStep::make,
    &GetUserIdStep::make, &SelectProjectStep::make, &ReviewStep::make,
};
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
    using namespace WidgetParts;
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
    using namespace WidgetParts;
    auto *row = new QHBoxLayout;
    row->setContentsMargins(sideMargin - textButtonPadding, 10, sideMargin, 0);
    _back = button(QStringLiteral("Back"), "text", "wizardBackButton");
    _back->setIcon(Icons::icon(Icons::Kind::arrowLeft, Theme::textDim, 16));
    connect(_back, &QPushButton::clicked, this, [this] { _state->previousStep(); });
    QSizePolicy keepSpace = _back->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    _back->setSizePolicy(keepSpace);
    row->addWidget(_back);
    row->addStretch(1);
    _primary = button(QString(), "primary", "continueButton");
    _primary->setMinimumWidth(140);
    _primary->setMinimumHeight(38);
    connect(_primary, &QPushButton::clicked, this, &OnboardingWizard::_continue);
    row->addWidget(_primary);
    layout->addLayout(row);
}

void OnboardingWizard::_sync()
{
    const int step = _state->currentStep();
    if (step != _shownStep)
        _showPage(step);
    else
        _page->sync(*_state);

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
    _primary->setEnabled(_page->canProceed(*_state));
}

void OnboardingWizard::_showPage(int step)
{
    _shownStep = step;
    if (QWidget *old = _scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    _page = pages.at(step)(*_state, _platform);
    _scroll->setWidget(_page);
    _fitPageToScrollBar();
    _orderFocus();
    // Each page starts at its own input; pages without one at the primary
    // button (Back while that is disabled).
    QWidget *focus = _page->firstFocus();
    if (!focus)
        focus = _page->canProceed(*_state) || step == 0 ? static_cast<QWidget *>(_primary) : _back;
    focus->setFocus(Qt::OtherFocusReason);
}

void OnboardingWizard::_continue()
{
    // Each page says when its values let the user go on.
    if (_page && _page->canProceed(*_state))
        _state->nextStep();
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
        _continue();
        event->accept();
        return;
    case Qt::Key_Escape:
        _state->previousStep();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
