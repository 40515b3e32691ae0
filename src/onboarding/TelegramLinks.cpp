#include "onboarding/TelegramLinks.h"

#include "platform/UrlOpener.h"

namespace TelegramLinks {

void openIfPossible(UrlOpener *opener, const QUrl &url)
{
    if (opener && opener->canOpen(url))
        opener->open(url);
}

} // namespace TelegramLinks
