#pragma once

class AppVersion;
class Clipboard;
class DialogService;
class FolderPicker;
class TrayService;
class UrlOpener;
class WindowService;

// The platform services the controller and the screens talk through. Not owned:
// the program (or a test) keeps them alive for as long as the controller lives.
struct PlatformServices
{
    TrayService *tray = nullptr;
    WindowService *window = nullptr;
    DialogService *dialogs = nullptr;
    UrlOpener *urlOpener = nullptr;
    FolderPicker *folderPicker = nullptr;
    Clipboard *clipboard = nullptr;
    AppVersion *appVersion = nullptr;
};
