#include "platform/qt/QtFolderPicker.h"

#include "platform/HomeFolder.h"

#include <QCoroSignal>
#include <QFileDialog>

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder()
{
    QPointer<QFileDialog> dialog = new QFileDialog(_window, QStringLiteral("Choose Project Folder"), homeFolder());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->open();
    // Freed after the answer, not on close: the finished signal arrives queued.
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    dialog->deleteLater();
    const QStringList chosen = dialog->selectedFiles();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.constFirst();
}
