#pragma once

#include "platform/UrlOpener.h"

#include <QList>

// Opens nothing; records what it was asked to open.
class FakeUrlOpener : public UrlOpener
{
public:
    bool openable = true;
    QList<QUrl> opened;

    QCoro::Task<bool> canOpen(QUrl) override { co_return openable; }
    QCoro::Task<bool> open(QUrl url) override
    {
        if (!openable)
            co_return false;
        opened << url;
        co_return true;
    }
};
