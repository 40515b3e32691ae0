#pragma once

#include "platform/UrlOpener.h"

// Opens addresses and local files with the desktop's default handler.
class QtUrlOpener : public UrlOpener
{
public:
    QCoro::Task<bool> canOpen(QUrl url) override;
    QCoro::Task<bool> open(QUrl url) override;
};
