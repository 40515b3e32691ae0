#pragma once

#include <QWidget>

class QVBoxLayout;
class TrayvaneAppState;

// A plain page that stands where the window's screens go: it says which screen
// belongs there and lists the projects with a start/stop button each, so the
// application can be used from the window as well as from the tray.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT
public:
    PlaceholderScreen(TrayvaneAppState &state, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _scheduleRebuild();
    void _rebuild();

    TrayvaneAppState &_state;
    QWidget *_page = nullptr;
    bool _rebuildPending = false;
};
