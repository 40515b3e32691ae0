#pragma once

#include "platform/qt/PanelDialog.h"

// A question with two buttons: the first cancels, the second (highlighted)
// confirms. A click outside it, or any other loss of the focus, cancels.
class ConfirmDialog : public PanelDialog
{
    Q_OBJECT
public:
    ConfirmDialog(QWidget *window, const QString &title, const QString &text, const QString &cancelLabel,
                  const QString &confirmLabel);

protected:
    bool event(QEvent *event) override;

private:
    void _cancelIfOutside();

    bool _wasActive = false;
};
