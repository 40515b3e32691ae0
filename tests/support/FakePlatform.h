/*
 * Bundles the fakes so that a test can pass them to the code as services and still reach each one
 * directly to prepare or check it.
 */
#pragma once

#include "FakeAppVersion.h"
#include "FakeClipboard.h"
#include "FakeDialogs.h"
#include "FakeFolderPicker.h"
#include "FakeTray.h"
#include "FakeUrlOpener.h"
#include "FakeWindow.h"

#include "platform/PlatformServices.h"

// One fake of every platform service, handed out together.
struct FakePlatform
{
    FakeTray tray;
    FakeWindow window;
    FakeDialogs dialogs;
    FakeUrlOpener urlOpener;
    FakeFolderPicker folderPicker;
    FakeClipboard clipboard;
    FakeAppVersion appVersion;

    PlatformServices services()
    {
        // These point into this struct, so it must outlive their users.
        return PlatformServices{&tray, &window, &dialogs, &urlOpener, &folderPicker, &clipboard, &appVersion};
    }
};
