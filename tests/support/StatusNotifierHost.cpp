#include "StatusNotifierHost.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

bool StatusNotifierWatcher::registerOnSessionBus(QString *why)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()
        || !bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties
                                   | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        *why = bus.lastError().message();
        return false;
    }
    return true;
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service)
{
    _items << service;
    emit StatusNotifierItemRegistered(service);
}

QString MenuNode::label() const
{
    const QString raw = properties.value(QStringLiteral("label")).toString();
    QString shown;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw.at(i) == QLatin1Char('_') && i + 1 < raw.size())
            ++i;
        shown += raw.at(i);
    }
    return shown;
}

bool MenuNode::separator() const
{
    return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
}

bool MenuNode::enabled() const
{
    return properties.value(QStringLiteral("enabled"), true).toBool();
}

bool MenuNode::visible() const
{
    return properties.value(QStringLiteral("visible"), true).toBool();
}

static const QDBusArgument &operator>>(const QDBusArgument &argument, MenuNode &node)
{
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        MenuNode childNode;
        child.variant().value<QDBusArgument>() >> childNode;
        node.children << childNode;
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

TrayHost::TrayHost(const QString &service) : _service(service.section(QLatin1Char('/'), 0, 0)) {}

QString TrayHost::menuPath() const
{
    // A plain property read: a QDBusInterface would introspect the item and
    // build a meta-object that Qt never frees.
    QDBusMessage call = QDBusMessage::createMethodCall(_service, QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QString();
    return reply.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
}

std::optional<MenuNode> TrayHost::layout() const
{
    const QString path = menuPath();
    if (path.isEmpty())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(_service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return std::nullopt;
    MenuNode root;
    reply.arguments().at(1).value<QDBusArgument>() >> root;
    return root;
}

QStringList TrayHost::labels() const
{
    QStringList out;
    if (const auto root = layout()) {
        for (const MenuNode &node : root->children) {
            if (!node.visible())
                continue;
            out << (node.separator() ? QStringLiteral("---")
                    : node.enabled() ? node.label()
                                     : QLatin1Char('(') + node.label() + QLatin1Char(')'));
        }
    }
    return out;
}

bool TrayHost::click(const QString &label) const
{
    const auto root = layout();
    if (!root)
        return false;
    for (const MenuNode &node : root->children) {
        if (node.label() == label)
            return _event(node.id);
    }
    return false;
}

bool TrayHost::click(const QString &submenu, const QString &label) const
{
    const auto root = layout();
    if (!root)
        return false;
    for (const MenuNode &node : root->children) {
        if (node.label() != submenu)
            continue;
        for (const MenuNode &child : node.children) {
            if (child.label() == label)
                return _event(child.id);
        }
    }
    return false;
}

bool TrayHost::_event(int id) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(_service, menuPath(), QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("Event"));
    call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0))) << 0u;
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}
