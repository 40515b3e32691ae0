#include "platform/qt/QtAppVersion.h"

#include "BuildConfig.h"

QCoro::Task<QString> QtAppVersion::version()
{
    co_return QString::fromUtf8(BuildConfig::appVersion);
}
