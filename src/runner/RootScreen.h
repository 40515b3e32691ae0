#pragma once

#include "onboarding/OnboardingEnvironment.h"

#include <QPointer>
#include <QWidget>

class GlassPanel;
class MainContent;
class NoticeBar;
class OnboardingWizard;
class QVBoxLayout;
class ThrottledCall;
class TrayvaneAppState;
struct MainContentInputs;

// What the application's window shows: the glass panel with, while onboarding
// is due, the onboarding wizard, otherwise the main screen bound to the
// controller; and the bar for short notices. It follows every change of the
// controller, rebuilding once per turn of the event loop at most, and once
// per 50 ms in a burst of changes.
class RootScreen : public QWidget
{
    Q_OBJECT
public:
    // The wizard checks tokens against the bots' Telegram server and sends its
    // events to the build's maker API server.
    explicit RootScreen(TrayvaneAppState &state, QWidget *parent = nullptr);
    RootScreen(TrayvaneAppState &state, OnboardingEnvironment onboarding, QWidget *parent = nullptr);
    ~RootScreen() override;

    MainContent *mainContent() const;
    OnboardingWizard *wizard() const;
    NoticeBar *noticeBar() const { return _notice; }

    void showNotice(const QString &text);
    // Rebuilds now from the controller's state (normally done after changes).
    void rebuild();

private:
    void _showWizard();
    void _showMain();
    MainContentInputs _mainInputs() const;

    TrayvaneAppState &_state;
    OnboardingEnvironment _onboarding;
    GlassPanel *_panel;
    QVBoxLayout *_panelLayout;
    QPointer<MainContent> _main;
    QPointer<OnboardingWizard> _wizard;
    NoticeBar *_notice;
    ThrottledCall *_rebuild;
};
