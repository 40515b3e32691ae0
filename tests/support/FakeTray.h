#pragma once

#include "TrayMenuLines.h"

#include "platform/TrayService.h"

#include <QStringList>

// A tray that keeps what it was given and lets a test click its menu.
class FakeTray : public TrayService
{
public:
    QString icon;
    QString toolTip;
    QList<TrayMenuItem> menu;
    bool removed = false;
    bool available = true;
    int popUps = 0;
    QStringList calls; // in order: "setIcon <asset>", "setToolTip <text>", "setMenu", "popUpMenu", "destroy"

    void setIcon(QString assetPath) override
    {
        calls << QStringLiteral("setIcon ") + assetPath;
        icon = assetPath;
    }
    void setToolTip(QString text) override
    {
        calls << QStringLiteral("setToolTip ") + text;
        toolTip = text;
    }
    void setMenu(QList<TrayMenuItem> items) override
    {
        calls << QStringLiteral("setMenu");
        menu = std::move(items);
    }
    void popUpMenu() override
    {
        calls << QStringLiteral("popUpMenu");
        ++popUps;
    }
    void destroy() override
    {
        calls << QStringLiteral("destroy");
        removed = true;
    }

    bool isAvailable() const override { return available; }

    void press(Qt::MouseButton button) { emit iconPressed(button); }

    // The item reached by following labels through submenus, or null.
    const TrayMenuItem *find(const QStringList &labels) const { return findItem(menu, labels); }

    // Clicks the item as the user would; false when it is missing, disabled or not clickable.
    bool click(const QStringList &labels) const
    {
        const TrayMenuItem *item = find(labels);
        if (!item || !item->enabled || !item->onClick)
            return false;
        item->onClick();
        return true;
    }
};
