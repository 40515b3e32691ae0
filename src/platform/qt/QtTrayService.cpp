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
    // Set at every refresh of the menu: the panel hears only of a new image.
    if (assetPath != _iconAsset) {
        _icon->setIcon(iconForAsset(assetPath));
        _iconAsset = assetPath;
    }
    // The icon appears with its first image and stays until destroy().
    if (!_destroyed && !_icon->isVisible())
        _icon->show();
}

void QtTrayService::setToolTip(QString text)
{
    if (_icon->toolTip() != text)
        _icon->setToolTip(text);
}

void QtTrayService::setMenu(QList<TrayMenuItem> items)
{
    _update(_menu, _shown, items);
}

void QtTrayService::_update(QMenu *menu, QList<Shown> &shown, const QList<TrayMenuItem> &items)
{
    qsizetype same = 0;
    while (same < shown.size() && same < items.size() && shown[same].kind == items[same].kind) {
        _change(shown[same], items[same]);
        ++same;
    }
    for (qsizetype i = same; i < shown.size(); ++i)
        _remove(menu, shown[i]);
    shown.resize(same);
    for (qsizetype i = same; i < items.size(); ++i)
        shown << _add(menu, items[i]);
}

QtTrayService::Shown QtTrayService::_add(QMenu *menu, const TrayMenuItem &item)
{
    Shown shown{item.kind};
    switch (item.kind) {
    case TrayMenuItem::Kind::separator:
        shown.action = menu->addSeparator();
        return shown;
    case TrayMenuItem::Kind::submenu:
        shown.submenu = new QMenu(escapeLabel(item.label), menu);
        shown.action = shown.submenu->menuAction();
        shown.action->setEnabled(item.enabled);
        _update(shown.submenu, shown.items, item.items);
        menu->addMenu(shown.submenu);
        return shown;
    case TrayMenuItem::Kind::normal:
    case TrayMenuItem::Kind::checkbox:
        break;
    }
    shown.action = new QAction(escapeLabel(item.label), menu);
    shown.action->setEnabled(item.enabled);
    if (item.kind == TrayMenuItem::Kind::checkbox) {
        shown.action->setCheckable(true);
        shown.action->setChecked(item.checked);
    }
    shown.onClick = std::make_shared<std::function<void()>>(item.onClick);
    // A copy of the handler runs: the click may hand the menu a new one.
    connect(shown.action, &QAction::triggered, shown.action, [onClick = shown.onClick] {
        if (const std::function<void()> run = *onClick)
            run();
    });
    menu->addAction(shown.action);
    return shown;
}

void QtTrayService::_change(Shown &shown, const TrayMenuItem &item)
{
    if (item.kind == TrayMenuItem::Kind::separator)
        return;
    const QString label = escapeLabel(item.label);
    if (shown.action->text() != label) {
        if (shown.submenu)
            shown.submenu->setTitle(label);
        else
            shown.action->setText(label);
    }
    if (shown.action->isEnabled() != item.enabled)
        shown.action->setEnabled(item.enabled);
    if (item.kind == TrayMenuItem::Kind::checkbox && shown.action->isChecked() != item.checked)
        shown.action->setChecked(item.checked);
    if (shown.onClick)
        *shown.onClick = item.onClick;
    if (shown.submenu)
        _update(shown.submenu, shown.items, item.items);
}

void QtTrayService::_remove(QMenu *menu, const Shown &shown)
{
    // The change can come from inside a click on this very item: take it out
    // now and free it once that click has been handled.
    menu->removeAction(shown.action);
    if (shown.submenu)
        shown.submenu->deleteLater();
    else if (shown.action->parent() == menu)
        shown.action->deleteLater();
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
