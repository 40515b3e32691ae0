#include "platform/qt/QtFolderPicker.h"

#include "platform/HomeFolder.h"

#include <QCoroSignal>
#include <QFileDialog>

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder()
{
    QPointer<QFileDialog> dialog = new QFileDialog(_window, QStringLiteral("Choose Project Folder"), homeFolder());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}
