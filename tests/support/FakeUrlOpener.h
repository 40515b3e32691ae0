#pragma once

#include "platform/UrlOpener.h"

#include <QList>

// Opens nothing; records what it was asked to open.
class FakeUrlOpener : public UrlOpener
{
public:
    bool openable = true;
    QList<QUrl> opened;

    bool canOpen(QUrl) override { return openable; }
    bool open(QUrl url) override
    {
        if (!openable)
            return false;
        opened << url;
        return true;
    }
};
