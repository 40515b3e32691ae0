#include "platform/qt/ConfirmDialog.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

ConfirmDialog::ConfirmDialog(QWidget *window, const QString &title, const QString &text, const QString &cancelLabel,
                             const QString &confirmLabel)
    : PanelDialog(window, title)
{
    setObjectName(QStringLiteral("confirmDialog"));
    addText(text, QStringLiteral("message"));
    connect(addButton(cancelLabel, QStringLiteral("cancelButton")), &QPushButton::clicked, this, &QDialog::reject);
    connect(addButton(confirmLabel, QStringLiteral("confirmButton"), true), &QPushButton::clicked, this,
            &QDialog::accept);
}

bool ConfirmDialog::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        _wasActive = true;
    else if (event->type() == QEvent::WindowDeactivate && _wasActive)
        QTimer::singleShot(0, this, &ConfirmDialog::_cancelIfOutside);
    return PanelDialog::event(event);
}

void ConfirmDialog::_cancelIfOutside()
{
    if (isVisible() && QApplication::activeWindow() != this)
        reject();
}
