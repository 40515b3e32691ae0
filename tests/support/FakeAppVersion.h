#pragma once

#include "platform/AppVersion.h"

#include <stdexcept>

// The version a test sets; an empty one fails the way an unreadable package does.
class FakeAppVersion : public AppVersion
{
public:
    QString current = QStringLiteral("1.2.3");

    QCoro::Task<QString> version() override
    {
        if (current.isEmpty())
            throw std::runtime_error("no version information");
        // A copy: co_return of a member would move it out (QCoro 0.8 forwards any lvalue).
        const QString version = current;
        co_return version;
    }
};
