#pragma once

#include "runner/AppEntry.h"

// The program: command line, one instance per user, the theme, the entry and
// the event loop. Gives the process's exit status.
int runProgram(int argc, char *argv[], AppOptions options = AppOptions());
