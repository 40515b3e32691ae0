#pragma once

#include <QProcess>

// The exit status reported for a claude child: its own status, or for one ended
// by a signal the shell's 128 + signal number (143 for SIGTERM), so it is never
// 0 and never the -1 that stands for "did not start".
inline int childExitStatus(int exitCode, QProcess::ExitStatus exitStatus)
{
    return exitStatus == QProcess::CrashExit ? 128 + exitCode : exitCode;
}
