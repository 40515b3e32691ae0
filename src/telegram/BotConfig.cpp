#include "telegram/BotConfig.h"

#include "BuildConfig.h"

BotEnvironment BotEnvironment::fromBuild()
{
    BotEnvironment environment;
    environment.telegramApiServer = QUrl(QString::fromUtf8(BuildConfig::telegramApiServer));
    environment.downloadPageUrl = QString::fromUtf8(BuildConfig::downloadPage);
    environment.helpPageUrl = QString::fromUtf8(BuildConfig::helpPage);
    return environment;
}
