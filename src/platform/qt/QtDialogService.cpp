#include "platform/qt/QtDialogService.h"

#include "platform/qt/ConfirmDialog.h"
#include "platform/qt/UpdateRequiredDialog.h"

#include <QCoroSignal>
#include <QEvent>
#include <QTimer>

QtDialogService::QtDialogService(QWidget *window, QObject *parent) : QObject(parent), _window(window)
{
    if (_window)
        _window->installEventFilter(this);
}

QtDialogService::~QtDialogService()
{
    if (_window)
        _window->removeEventFilter(this);
}

QCoro::Task<bool> QtDialogService::confirm(QString title, QString text, QString cancelLabel, QString confirmLabel)
{
    if (!_window)
        co_return false;
    // Freed after the answer, not on close: QCoro delivers the finished signal
    // queued, and a dialog deleted before that would never answer.
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(_window, title, text, cancelLabel, confirmLabel);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

bool QtDialogService::showUpdateRequired(UpdateRequiredPrompt prompt)
{
    if (!_window)
        return false;
    auto *dialog = new UpdateRequiredDialog(_window, std::move(prompt));
    // The dialog belongs over the window: while the window is hidden it waits.
    _pending << dialog;
    if (_window->isVisible())
        _openPending();
    return true;
}

bool QtDialogService::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Show && !_pending.isEmpty())
        QTimer::singleShot(0, this, &QtDialogService::_openPending);
    return QObject::eventFilter(watched, event);
}

void QtDialogService::_openPending()
{
    if (!_window || !_window->isVisible())
        return;
    const QList<QPointer<QWidget>> pending = std::exchange(_pending, {});
    for (const QPointer<QWidget> &dialog : pending) {
        if (auto *open = qobject_cast<QDialog *>(dialog.data()))
            open->open();
    }
}
