#pragma once

#include "platform/DialogService.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

// Modal dialogs over the application's window. With no window they show
// nothing; the update-required dialog waits for the window to be shown.
class QtDialogService : public QObject, public DialogService
{
    Q_OBJECT
public:
    explicit QtDialogService(QWidget *window, QObject *parent = nullptr);
    ~QtDialogService() override;

    QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel, QString confirmLabel) override;
    bool showUpdateRequired(UpdateRequiredPrompt prompt) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _openPending();

    QPointer<QWidget> _window;
    QList<QPointer<QWidget>> _pending; // dialogs waiting for the window to show
};
