#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

class BotManager;

// Project name to bot manager, in the order the names were first stored:
// replacing a name's manager keeps its place. Quitting stops bots in this order.
class BotManagerMap
{
public:
    BotManager *value(const QString &name) const { return _managers.value(name); }
    bool contains(const QString &name) const { return _managers.contains(name); }
    qsizetype size() const { return _names.size(); }
    bool isEmpty() const { return _names.isEmpty(); }
    const QList<QString> &names() const { return _names; }

    QList<BotManager *> managers() const
    {
        QList<BotManager *> list;
        for (const QString &name : _names)
            list << _managers.value(name);
        return list;
    }

    void insert(const QString &name, BotManager *manager)
    {
        if (!_managers.contains(name))
            _names << name;
        _managers.insert(name, manager);
    }

    // The manager that was stored under name, or null.
    BotManager *take(const QString &name)
    {
        _names.removeOne(name);
        return _managers.take(name);
    }

private:
    QList<QString> _names;
    QHash<QString, BotManager *> _managers;
};
