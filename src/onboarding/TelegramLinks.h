#pragma once

#include <QCoroTask>
#include <QUrl>

class UrlOpener;

// The public Telegram links the wizard's pages open.
namespace TelegramLinks {

inline const QUrl botFather{QStringLiteral("https://t.me/BotFather")};
inline const QUrl userInfoBot{QStringLiteral("https://t.me/userinfobot")};

// Opens url when the opener says it can; otherwise does nothing, silently.
QCoro::Task<> openIfPossible(UrlOpener *opener, QUrl url);

} // namespace TelegramLinks
