#pragma once

#include "platform/DialogService.h"
#include "platform/qt/PanelDialog.h"

// "Update Required": a fixed sentence, the release notes when there are any,
// and "Quit" and "Download Update" (highlighted). It stays open after a
// download and cannot be dismissed otherwise: only quitting ends it.
class UpdateRequiredDialog : public PanelDialog
{
    Q_OBJECT
public:
    static inline const QString message = QStringLiteral("A new version is required to continue using Pendrel Vost.");

    UpdateRequiredDialog(QWidget *window, UpdateRequiredPrompt prompt);

    // Escape and the window manager's close do nothing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
};
