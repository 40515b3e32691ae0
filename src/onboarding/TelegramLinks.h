#pragma once

#include <QUrl>

class UrlOpener;

// The public Telegram links the wizard's pages open.
namespace TelegramLinks {

inline const QUrl botFather{QStringLiteral("https://t.me/BotFather")};
inline const QUrl userInfoBot{QStringLiteral("https://t.me/userinfobot")};

// Opens url when the opener says it can; otherwise does nothing, silently.
void openIfPossible(UrlOpener *opener, const QUrl &url);

} // namespace TelegramLinks
