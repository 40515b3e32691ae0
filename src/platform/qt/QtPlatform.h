#pragma once

#include "platform/PlatformServices.h"
#include "platform/qt/QtAppVersion.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtDialogService.h"
#include "platform/qt/QtFolderPicker.h"
#include "platform/qt/QtTrayService.h"
#include "platform/qt/QtUrlOpener.h"
#include "platform/qt/QtWindowService.h"

// One Qt implementation of every platform service, made and freed together.
// The window comes first: the dialogs and the folder picker open over it.
struct QtPlatform
{
    QtWindowService window;
    QtTrayService tray;
    QtDialogService dialogs{window.window()};
    QtUrlOpener urlOpener;
    QtFolderPicker folderPicker{window.window()};
    QtClipboard clipboard;
    QtAppVersion appVersion;

    PlatformServices services()
    {
        return PlatformServices{&tray, &window, &dialogs, &urlOpener, &folderPicker, &clipboard, &appVersion};
    }
};
