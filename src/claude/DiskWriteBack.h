#pragma once

#include <QtGlobal>

// Sends written bytes of a file on to the disk without waiting for them, so
// that a later sync has less left to wait for. Where the system has no such
// call, nothing happens and the sync does all the work. One implementation
// per platform, chosen by CMake.
namespace DiskWriteBack {

void start(int fd, qint64 offset, qint64 length);

} // namespace DiskWriteBack
