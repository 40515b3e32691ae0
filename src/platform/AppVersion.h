#pragma once

#include <QCoroTask>
#include <QString>

// The running application's own version: the short, user-facing version string
// of the application package, without a build number.
class AppVersion
{
public:
    virtual ~AppVersion() = default;

    // May throw when the platform cannot tell.
    virtual QCoro::Task<QString> version() = 0;
};
