#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// A desktop's tray in miniature, on the session bus. Qt publishes a tray icon
// as a StatusNotifierItem with a com.canonical.dbusmenu menu once a
// StatusNotifierWatcher is there (and says a host is registered): this is that
// watcher, and TrayHost reads the menu and clicks in it as a panel would.

// The part of the org.kde.StatusNotifierWatcher protocol that Qt's tray icon uses.
class StatusNotifierWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    // Registers the watcher on the session bus; false (with why) when it cannot.
    bool registerOnSessionBus(QString *why);

    QStringList items() const { return _items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    QStringList _items;
};

// One entry of a com.canonical.dbusmenu layout: (ia{sv}av).
struct MenuNode
{
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;

    // The label as a panel shows it: "_" marks the mnemonic, "__" is an underscore.
    QString label() const;
    bool separator() const;
    bool enabled() const;
    bool visible() const;
};

// The panel's side of one tray item.
class TrayHost
{
public:
    // service: what the item registered with the watcher ("name" or "name/path").
    explicit TrayHost(const QString &service);

    QString menuPath() const;
    std::optional<MenuNode> layout() const;
    // The visible labels of the top level; "---" for separators, "(label)" when disabled.
    QStringList labels() const;
    // Clicks the top-level item with this label; false when there is none.
    bool click(const QString &label) const;
    // Clicks the item with this label in the top-level submenu named submenu.
    bool click(const QString &submenu, const QString &label) const;

private:
    bool _event(int id) const;

    QString _service;
};
