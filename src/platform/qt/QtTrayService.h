#pragma once

#include "platform/TrayService.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>

class QSystemTrayIcon;

// The tray icon through QSystemTrayIcon, with one QMenu kept in step with the
// list of every setMenu: items that stay of the same kind at the same place
// keep their QAction and change only what differs (a label, a check mark,
// the handler), so the desktop's panel is told of few changes; from the first
// item of another kind on, the rest is made anew.
class QtTrayService : public TrayService
{
    Q_OBJECT
public:
    explicit QtTrayService(QObject *parent = nullptr);
    ~QtTrayService() override;

    void setIcon(QString assetPath) override;
    void setToolTip(QString text) override;
    void setMenu(QList<TrayMenuItem> items) override;
    void popUpMenu() override;
    void destroy() override;
    bool isAvailable() const override;

    QMenu *menu() const { return _menu; }
    QSystemTrayIcon *icon() const { return _icon; }
    bool isIconShown() const;

    // The image of an asset ("assets/tray_icon_running.png") with its 2x variant.
    static QIcon iconForAsset(const QString &assetPath);
    // Qt reads "&" in a label as a mnemonic marker: doubled, it shows as written.
    static QString escapeLabel(QString label);

private:
    // One item as the menu shows it.
    struct Shown
    {
        TrayMenuItem::Kind kind;
        QAction *action = nullptr; // a submenu's is its menu action
        QMenu *submenu = nullptr;
        // What a click runs: replaced in place when the item is reused.
        std::shared_ptr<std::function<void()>> onClick;
        QList<Shown> items; // a submenu's
    };

    void _update(QMenu *menu, QList<Shown> &shown, const QList<TrayMenuItem> &items);
    Shown _add(QMenu *menu, const TrayMenuItem &item);
    void _change(Shown &shown, const TrayMenuItem &item);
    static void _remove(QMenu *menu, const Shown &shown);

    QSystemTrayIcon *_icon;
    QPointer<QMenu> _menu;
    QList<Shown> _shown;
    QString _iconAsset;
    bool _destroyed = false;
};
