#pragma once

#include "platform/UrlOpener.h"

// Opens addresses and local files with the desktop's default handler.
class QtUrlOpener : public UrlOpener
{
public:
    bool canOpen(QUrl url) override;
    bool open(QUrl url) override;
};
