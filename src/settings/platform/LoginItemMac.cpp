#include "settings/LaunchAgent.h"
#include "settings/LoginItem.h"

#include <QCoreApplication>

std::unique_ptr<LoginItem> LoginItem::forPlatform(QString executablePath)
{
    if (executablePath.isEmpty())
        executablePath = QCoreApplication::applicationFilePath();
    return LaunchAgent::create(executablePath);
}
