#pragma once

#include "platform/TrayMenuItem.h"

#include <QStringList>

// The menu as lines: "---" for a separator, "(label)" for a disabled item,
// "[x] label" / "[ ] label" for checkboxes, "label > item | item" for submenus.
inline QStringList describe(const QList<TrayMenuItem> &menu)
{
    QStringList lines;
    for (const TrayMenuItem &item : menu) {
        switch (item.kind) {
        case TrayMenuItem::Kind::separator:
            lines << QStringLiteral("---");
            break;
        case TrayMenuItem::Kind::checkbox:
            lines << (item.checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + item.label;
            break;
        case TrayMenuItem::Kind::submenu:
            lines << item.label + QStringLiteral(" > ") + describe(item.items).join(QStringLiteral(" | "));
            break;
        case TrayMenuItem::Kind::normal:
            lines << (item.enabled ? item.label : QLatin1Char('(') + item.label + QLatin1Char(')'));
            break;
        }
    }
    return lines;
}

// The item reached by following labels through submenus, or null.
inline const TrayMenuItem *findItem(const QList<TrayMenuItem> &menu, const QStringList &labels)
{
    const QList<TrayMenuItem> *level = &menu;
    const TrayMenuItem *found = nullptr;
    for (const QString &label : labels) {
        found = nullptr;
        for (const TrayMenuItem &item : *level) {
            if (item.label == label) {
                found = &item;
                break;
            }
        }
        if (!found)
            return nullptr;
        level = &found->items;
    }
    return found;
}
