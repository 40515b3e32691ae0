#pragma once

#include "platform/FolderPicker.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

// The system's folder chooser, over the application's window: the platform's
// own panel where it has one (macOS, a Linux desktop with a native dialog
// service), else Qt's, sized to sit centred over the window. It opens in the
// folder picked last, else the home folder. It is opened without a nested
// event loop: the bots go on while the user chooses.
class QtFolderPicker : public FolderPicker
{
public:
    // The size of Qt's own chooser: narrow enough to stay centred over the
    // window near the screen's edge where the window is shown.
    static constexpr QSize fallbackSize{560, 420};

    explicit QtFolderPicker(QWidget *window) : _window(window) {}

    QCoro::Task<std::optional<QString>> pickFolder() override;

private:
    QPointer<QWidget> _window;
    QString _lastFolder;
};
