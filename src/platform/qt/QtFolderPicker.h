#pragma once

#include "platform/FolderPicker.h"

#include <QPointer>
#include <QWidget>

// The system's folder chooser, over the application's window. It is opened
// without a nested event loop: the bots go on while the user chooses.
class QtFolderPicker : public FolderPicker
{
public:
    explicit QtFolderPicker(QWidget *window) : _window(window) {}

    QCoro::Task<std::optional<QString>> pickFolder() override;

private:
    QPointer<QWidget> _window;
};
