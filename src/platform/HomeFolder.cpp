#include "platform/HomeFolder.h"

QString homeFolder(const QString &whenUnset)
{
    if (qEnvironmentVariableIsSet("HOME"))
        return qEnvironmentVariable("HOME");
    if (qEnvironmentVariableIsSet("USERPROFILE"))
        return qEnvironmentVariable("USERPROFILE");
    return whenUnset;
}
