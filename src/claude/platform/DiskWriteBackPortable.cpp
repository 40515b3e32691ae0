#include "claude/DiskWriteBack.h"

namespace DiskWriteBack {

void start(int, qint64, qint64) {}

} // namespace DiskWriteBack
