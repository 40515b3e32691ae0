#pragma once

#include "platform/AppVersion.h"

// The version the project was built as (CMake's project version).
class QtAppVersion : public AppVersion
{
public:
    QCoro::Task<QString> version() override;
};
