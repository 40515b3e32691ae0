#include "app/TrayControl.h"

#include "async/ThrottledCall.h"
#include "platform/TrayService.h"

#include <QDebug>

namespace {

// Tray diagnostics go to the debug output.
void trayDebug(const QString &line)
{
    qDebug().noquote() << line;
}

} // namespace

TrayControl::TrayControl(TrayService *tray, std::function<TrayMenu::State()> state, QObject *parent)
    : QObject(parent), _tray(tray), _state(std::move(state)),
      _refresh(new ThrottledCall(refreshGap, [this] { refreshMenu(); }, this))
{
}

bool TrayControl::isAvailable() const
{
    return _tray && _tray->isAvailable();
}

void TrayControl::setUp()
{
    if (!_tray)
        return;
    _isSetUp = true;
    refreshIcon();
    refreshToolTip();
}

void TrayControl::refreshMenu()
{
    if (!_isSetUp || !_tray)
        return;
    // Whatever was scheduled is shown now.
    _refresh->cancel();
    // Every handler looks this object up again when clicked: the menu may outlive it.
    QPointer<TrayControl> self(this);
    _tray->setMenu(TrayMenu::items(_state(), [self](TrayMenu::Click click) {
        if (self)
            emit self->clicked(std::move(click));
    }));
    refreshIcon();
}

void TrayControl::scheduleRefresh()
{
    if (_isSetUp && _tray)
        _refresh->request();
}

void TrayControl::refreshIcon()
{
    if (!_isSetUp || !_tray)
        return;
    const QString asset = TrayMenu::iconAsset(_state());
    trayDebug(QStringLiteral("[Tray] Setting icon: ") + asset);
    _tray->setIcon(asset);
}

void TrayControl::refreshToolTip()
{
    if (_isSetUp && _tray)
        _tray->setToolTip(TrayMenu::toolTip(_state()));
}

void TrayControl::remove()
{
    if (_tray)
        _tray->destroy();
}

void TrayControl::listen()
{
    if (!_tray)
        return;
    connect(_tray, &TrayService::iconPressed, this, &TrayControl::_onIconPressed, Qt::UniqueConnection);
}

void TrayControl::_onIconPressed()
{
    // Either button opens the menu.
    if (_tray)
        _tray->popUpMenu();
}

void TrayControl::stopListening()
{
    if (_tray)
        disconnect(_tray, nullptr, this, nullptr);
}
