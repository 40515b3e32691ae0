#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// What the update-required dialog shows and what its two buttons do. The
// dialog stays open after "Download Update"; a click outside does not close it.
struct UpdateRequiredPrompt
{
    std::optional<QString> releaseNotes;
    std::function<void()> onDownload;
    std::function<void()> onQuit;
};

// Modal dialogs shown over the window. Without a window to show them in they
// show nothing.
class DialogService
{
public:
    virtual ~DialogService() = default;

    // A question with two buttons, the confirming one highlighted. True only when
    // that one was chosen: cancelling, clicking outside, or having no window to
    // show it in all answer false.
    virtual QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel, QString confirmLabel) = 0;

    // Opens the update-required dialog without waiting for it. It is seen over
    // the window, so while the window is hidden it waits for the next showing.
    // False when there is no window to show it in.
    virtual bool showUpdateRequired(UpdateRequiredPrompt prompt) = 0;
};
