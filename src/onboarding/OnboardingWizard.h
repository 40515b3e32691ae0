#pragma once

#include "onboarding/OnboardingEnvironment.h"
#include "platform/PlatformServices.h"
#include "settings/ProjectConfig.h"

#include <QWidget>

#include <functional>

class OnboardingWizardState;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class StepIndicator;
class StepPage;

// The first-run wizard: a header (Skip, the step's title, the step counter and
// the step indicator), the current page, and a navigation bar (Back and the
// primary button). It hands the finished project, or the wish to skip, back
// through two callbacks and never writes the settings itself.
// Keyboard: Enter continues (when allowed), Escape goes back a page.
class OnboardingWizard : public QWidget
{
    Q_OBJECT
public:
    OnboardingWizard(OnboardingEnvironment environment, QString installId, std::function<void(ProjectConfig)> onComplete,
                     std::function<void()> onSkip, PlatformServices platform, QWidget *parent = nullptr);
    ~OnboardingWizard() override;

    OnboardingWizardState &state() const { return *_state; }
    StepPage *page() const { return _page; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _buildHeader(QVBoxLayout *layout);
    void _buildStepContent(QVBoxLayout *layout);
    void _buildNavigationBar(QVBoxLayout *layout);
    void _sync();
    void _showPage(int step);
    void _continue();
    void _orderFocus();
    void _fitPageToScrollBar();

    PlatformServices _platform;
    OnboardingWizardState *_state;
    int _shownStep = -1;

    QPushButton *_skip;
    QLabel *_title;
    QLabel *_counter;
    StepIndicator *_indicator;
    QScrollArea *_scroll;
    StepPage *_page = nullptr;
    QPushButton *_back;
    QPushButton *_primary;
};
