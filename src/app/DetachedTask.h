#pragma once

#include <QCoroTask>

// Lets a task run to its end without anyone awaiting it (a click handler, a
// timer). A failure that would otherwise vanish is printed with the source
// prefix, e.g. "[Tray] Error: ...".
void startDetached(QCoro::Task<> task, const char *source);
