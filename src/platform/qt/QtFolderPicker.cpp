#include "platform/qt/QtFolderPicker.h"

#include "platform/HomeFolder.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QScreen>

#include <algorithm>

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder()
{
    const QString start = !_lastFolder.isEmpty() && QDir(_lastFolder).exists() ? _lastFolder : homeFolder();
    QPointer<QFileDialog> dialog = new QFileDialog(_window, QStringLiteral("Choose Project Folder"), start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // A native panel places itself; Qt's own is centred over the window,
    // inside the screen.
    dialog->resize(fallbackSize);
    dialog->open();
    if (_window) {
        const QRect area = _window->screen()->availableGeometry();
        QRect placed(QPoint(0, 0), dialog->size());
        placed.moveCenter(_window->geometry().center());
        placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width())));
        placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - placed.height())));
        dialog->move(placed.topLeft());
    }
    // Freed after the answer, not on close: the finished signal arrives queued.
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    dialog->deleteLater();
    const QStringList chosen = dialog->selectedFiles();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    _lastFolder = chosen.constFirst();
    co_return chosen.constFirst();
}
