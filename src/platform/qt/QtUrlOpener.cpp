#include "platform/qt/QtUrlOpener.h"

#include <QDesktopServices>

bool QtUrlOpener::canOpen(QUrl url)
{
    return url.isValid() && !url.scheme().isEmpty();
}

bool QtUrlOpener::open(QUrl url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}
