#include "platform/qt/QtTrayService.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>

QtTrayService::QtTrayService(QObject *parent) : TrayService(parent), _icon(new QSystemTrayIcon(this)), _menu(new QMenu)
{
    _menu->setObjectName(QStringLiteral("trayMenu"));
    _icon->setContextMenu(_menu);
    connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Presses of either button open the menu; double and middle clicks do not.
        if (reason == QSystemTrayIcon::Trigger)
            emit iconPressed(Qt::LeftButton);
        else if (reason == QSystemTrayIcon::Context)
            emit iconPressed(Qt::RightButton);
    });
}

QtTrayService::~QtTrayService()
{
    delete _menu;
}

QIcon QtTrayService::iconForAsset(const QString &assetPath)
{
    const QString path = QStringLiteral(":/") + assetPath;
    QIcon icon;
    icon.addFile(path);
    const QFileInfo info(path);
    const QString large = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("@2x.")
                          + info.suffix();
    if (QFileInfo::exists(large))
        icon.addFile(large);
    return icon;
}

QString QtTrayService::escapeLabel(QString label)
{
    return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool QtTrayService::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtTrayService::isIconShown() const
{
    return _icon->isVisible();
}

void QtTrayService::setIcon(QString assetPath)
{
    _icon->setIcon(iconForAsset(assetPath));
    // The icon appears with its first image and stays until destroy().
    if (!_destroyed && !_icon->isVisible())
        _icon->show();
}

void QtTrayService::setToolTip(QString text)
{
    _icon->setToolTip(text);
}

void QtTrayService::setMenu(QList<TrayMenuItem> items)
{
    // A rebuild can come from inside a click on one of the old items: take the
    // old ones out now and free them once that click has been handled.
    const QList<QAction *> old = _menu->actions();
    for (QAction *action : old) {
        _menu->removeAction(action);
        if (QMenu *submenu = action->menu())
            submenu->deleteLater();
        if (action->parent() == _menu)
            action->deleteLater();
    }
    _fill(_menu, items);
}

void QtTrayService::_fill(QMenu *menu, const QList<TrayMenuItem> &items)
{
    for (const TrayMenuItem &item : items) {
        switch (item.kind) {
        case TrayMenuItem::Kind::separator:
            menu->addSeparator();
            break;
        case TrayMenuItem::Kind::submenu: {
            auto *submenu = new QMenu(escapeLabel(item.label), menu);
            _fill(submenu, item.items);
            submenu->menuAction()->setEnabled(item.enabled);
            menu->addMenu(submenu);
            break;
        }
        case TrayMenuItem::Kind::normal:
        case TrayMenuItem::Kind::checkbox: {
            auto *action = new QAction(escapeLabel(item.label), menu);
            action->setEnabled(item.enabled);
            if (item.kind == TrayMenuItem::Kind::checkbox) {
                action->setCheckable(true);
                action->setChecked(item.checked);
            }
            if (item.onClick) {
                const std::function<void()> onClick = item.onClick;
                connect(action, &QAction::triggered, action, [onClick] { onClick(); });
            }
            menu->addAction(action);
            break;
        }
        }
    }
}

void QtTrayService::popUpMenu()
{
    if (_destroyed || _menu->isVisible())
        return;
    // Where the platform tells the icon's place, open under it; else at the pointer.
    const QRect geometry = _icon->geometry();
    const QPoint at = geometry.isValid() ? geometry.bottomLeft() : QCursor::pos();
    // A popup menu grabs the pointer and the keyboard: it comes to the front
    // without taking the activation from the window (which would hide it).
    _menu->popup(at);
}

void QtTrayService::destroy()
{
    _destroyed = true;
    _menu->hide();
    _icon->hide();
}
