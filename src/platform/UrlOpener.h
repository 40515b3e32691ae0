#pragma once

#include <QCoroTask>
#include <QUrl>

// Opens addresses in the user's default browser (or the app that handles them).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    virtual QCoro::Task<bool> canOpen(QUrl url) = 0;
    // True when the platform took the address.
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};
