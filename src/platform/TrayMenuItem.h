#pragma once

#include <QList>
#include <QString>

#include <functional>

// One entry of the tray menu. The menu is never edited in place: every change
// hands the tray a complete new list, each clickable item with its own handler.
struct TrayMenuItem
{
    enum class Kind { normal, checkbox, separator, submenu };

    Kind kind = Kind::normal;
    QString label;
    bool enabled = true;
    bool checked = false;           // checkbox items
    std::function<void()> onClick;  // normal and checkbox items
    QList<TrayMenuItem> items;      // submenu items

    static TrayMenuItem normal(QString label, std::function<void()> onClick)
    {
        return TrayMenuItem{Kind::normal, std::move(label), true, false, std::move(onClick), {}};
    }
    static TrayMenuItem disabled(QString label) { return TrayMenuItem{Kind::normal, std::move(label), false, false, {}, {}}; }
    static TrayMenuItem checkbox(QString label, bool checked, std::function<void()> onClick)
    {
        return TrayMenuItem{Kind::checkbox, std::move(label), true, checked, std::move(onClick), {}};
    }
    static TrayMenuItem separator() { return TrayMenuItem{Kind::separator, {}, true, false, {}, {}}; }
    static TrayMenuItem submenu(QString label, QList<TrayMenuItem> items)
    {
        return TrayMenuItem{Kind::submenu, std::move(label), true, false, {}, std::move(items)};
    }
};
