#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

// What starts the application when the user logs in. Each platform has its own
// kind (a launch agent on macOS, an autostart entry on Linux); the build picks one.
class LoginItem
{
public:
    virtual ~LoginItem() = default;

    // Writes the item (enabled) or removes it. Never throws: a failure leaves the
    // item as it was and is not reported, since the setting itself stays changed.
    virtual QCoro::Task<> update(bool enabled) = 0;

    // The item of the platform the application was built for, starting
    // executablePath (the running executable unless a test says otherwise).
    static std::unique_ptr<LoginItem> forPlatform(QString executablePath = QString());
};
