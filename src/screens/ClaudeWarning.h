#pragma once

#include <QFrame>

// Shown while claude is missing: how to install it, the command (selectable),
// and "Check Again".
class ClaudeWarning : public QFrame
{
    Q_OBJECT
public:
    explicit ClaudeWarning(QWidget *parent = nullptr);

signals:
    void recheckRequested();
};
