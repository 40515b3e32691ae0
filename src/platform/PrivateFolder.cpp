#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace PrivateFolder {

bool make(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    QString existing = absolute;
    while (!QFileInfo(existing).exists()) {
        missing.prepend(existing);
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return false;
        existing = parent;
    }
    if (!QFileInfo(existing).isDir())
        return false;
    for (const QString &folder : std::as_const(missing)) {
        // Made with its mode at once, so it is never open to others, not even briefly.
        if (!QDir().mkdir(folder, ownerOnly) && !QFileInfo(folder).isDir())
            return false;
    }
    return true;
}

} // namespace PrivateFolder
