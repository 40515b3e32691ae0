#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>

#include <functional>

class WindowService;

// The application's one window as the controller moves it: shown at its
// place, hidden, sized for the wizard or the main screen, and what happens
// when it loses the focus or is closed. Without a window service (a run
// without a screen) it only keeps the state.
class WindowControl : public QObject
{
    Q_OBJECT
public:
    static constexpr QSize normalSize{360, 520};
    static constexpr QSize onboardingSize{400, 700};
    // Every showing puts the window back here, also when it was visible.
    static constexpr QPoint position{100, 30};

    // What the window holds, as far as losing the focus is concerned.
    struct Content
    {
        bool formOpen = false;   // a project form is being filled in
        bool onboarding = false; // the wizard is shown
        bool hasProjects = false;
    };

    // content: asked at each loss of the focus.
    WindowControl(WindowService *window, std::function<Content()> content, QObject *parent = nullptr);

    bool isVisible() const { return _visible; }
    // No tray to come back from: the window stays shown and closing it quits.
    bool trayMissing() const { return _trayMissing; }

    void show(bool forOnboarding = false);
    void hide();
    void toggle();
    // Back to the main screen's size (after the wizard).
    void resetSize();
    // The window takes the missing tray's place: it gets a title bar, and
    // from now on it never hides by itself and its close button quits.
    void replaceMissingTray();

    // Follows (stops following) the window's loss of the focus and its close button.
    void listen();
    void stopListening();

    // The blur rule: the window stays while a form is being filled in (a
    // folder picker may have taken the focus), during onboarding, while there
    // is nothing else to show, and always when there is no tray to bring it back.
    static bool hidesOnBlur(const Content &content, bool trayMissing);

signals:
    // Shown or hidden: what the window and the tray menu say follows.
    void visibilityChanged();
    // Closed while it is all there is: the application quits, bots first.
    void quitRequested();

private:
    void _onBlur();
    void _onClose();

    QPointer<WindowService> _window;
    std::function<Content()> _content;
    bool _visible = false;
    bool _trayMissing = false;
};
