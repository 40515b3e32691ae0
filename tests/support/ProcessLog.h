#pragma once

#include "AsyncTest.h"

#include "logging/LogService.h"

#include <QTemporaryDir>

// Bots write to the one log of the process: tests that run bots give it a
// home of its own for the whole test run, away from the user's. For
// initTestCase(): the home must outlive every test of the file.
inline bool initProcessLog(const QTemporaryDir &home)
{
    if (!home.isValid())
        return false;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const bool ok = AsyncTest::settle(LogService::instance().init()).succeeded();
    qputenv("HOME", oldHome);
    return ok;
}
