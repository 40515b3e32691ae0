#include "claude/DiskWriteBack.h"

#include <fcntl.h>

namespace DiskWriteBack {

void start(int fd, qint64 offset, qint64 length)
{
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

} // namespace DiskWriteBack
