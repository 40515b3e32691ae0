#include "onboarding/TelegramLinks.h"

#include "platform/UrlOpener.h"

namespace TelegramLinks {

QCoro::Task<> openIfPossible(UrlOpener *opener, QUrl url)
{
    if (!opener)
        co_return;
    const bool openable = co_await opener->canOpen(url);
    if (openable)
        co_await opener->open(url);
}

} // namespace TelegramLinks
