#include "telegram/BotConfig.h"

#include "BuildConfig.h"
#include "claude/ClaudeLocator.h"

BotEnvironment BotEnvironment::fromBuild()
{
    BotEnvironment environment;
    environment.telegramApiServer = QUrl(QString::fromUtf8(BuildConfig::telegramApiServer));
    environment.downloadPageUrl = QString::fromUtf8(BuildConfig::downloadPage);
    environment.helpPageUrl = QString::fromUtf8(BuildConfig::helpPage);
    environment.claude = std::make_shared<ClaudeLocator>();
    return environment;
}
