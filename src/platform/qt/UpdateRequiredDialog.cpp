#include "platform/qt/UpdateRequiredDialog.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QStyle>

UpdateRequiredDialog::UpdateRequiredDialog(QWidget *window, UpdateRequiredPrompt prompt)
    : PanelDialog(window, QStringLiteral("Update Required"), window->style()->standardIcon(QStyle::SP_BrowserReload))
{
    setObjectName(QStringLiteral("updateRequiredDialog"));
    addText(message, QStringLiteral("message"));
    if (prompt.releaseNotes && !prompt.releaseNotes->trimmed().isEmpty())
        addNote(*prompt.releaseNotes, QStringLiteral("releaseNotes"));
    auto *quit = addButton(QStringLiteral("Quit"), QStringLiteral("quitButton"));
    auto *download = addButton(QStringLiteral("Download Update"), QStringLiteral("downloadButton"), true);
    connect(quit, &QPushButton::clicked, this, [onQuit = prompt.onQuit] {
        if (onQuit)
            onQuit();
    });
    connect(download, &QPushButton::clicked, this, [onDownload = prompt.onDownload] {
        if (onDownload)
            onDownload();
    });
}

void UpdateRequiredDialog::reject() {}

void UpdateRequiredDialog::closeEvent(QCloseEvent *event)
{
    event->ignore();
}
