#pragma once

#include <QUrl>

// Opens addresses in the user's default browser (or the app that handles them).
// The platform takes the address at once; it does not wait for the browser.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    virtual bool canOpen(QUrl url) = 0;
    // True when the platform took the address.
    virtual bool open(QUrl url) = 0;
};
