#pragma once

#include "platform/TrayService.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>

class QSystemTrayIcon;

// The tray icon through QSystemTrayIcon, with one QMenu that is emptied and
// filled again from the whole list at every setMenu.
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
    void _fill(QMenu *menu, const QList<TrayMenuItem> &items);

    QSystemTrayIcon *_icon;
    QPointer<QMenu> _menu;
    bool _destroyed = false;
};
