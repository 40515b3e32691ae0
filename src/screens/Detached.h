#pragma once

#include <QCoroTask>
#include <QString>

// Starts task without waiting for it, as the screens do with the controller's
// operations. A failure is written to the log under "App" (what names the
// operation); nothing reaches the event loop.
void runDetached(QCoro::Task<> task, QString what);
