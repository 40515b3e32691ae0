#include "platform/qt/QtUrlOpener.h"

#include <QDesktopServices>

QCoro::Task<bool> QtUrlOpener::canOpen(QUrl url)
{
    co_return url.isValid() && !url.scheme().isEmpty();
}

QCoro::Task<bool> QtUrlOpener::open(QUrl url)
{
    co_return url.isValid() && QDesktopServices::openUrl(url);
}
