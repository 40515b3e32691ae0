#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The project's folder for downloaded media, ".telegram-images" in the project
// folder. It is made when missing and used only when it is a real folder: a
// repository can carry a link by that name (to "..", say), and neither the
// downloads nor the clean-up may follow it out of the project. The clean-up
// deletes only files named the way downloads are named.
class MediaFolder
{
public:
    static inline const QString folderName = QStringLiteral(".telegram-images");

    explicit MediaFolder(const QString &projectPath);

    QString path() const { return _path; }

    // Makes the folder when it is missing. None when it can be used; else why not.
    std::optional<QString> prepare() const;

    // Deletes the downloads last changed before cutoff. Folders, links and files
    // of other names are left alone. Throws std::runtime_error on the first
    // file that cannot be deleted; does nothing when the folder cannot be used.
    void removeDownloadsOlderThan(const QDateTime &cutoff) const;

    // The names downloads get: "photo_<milliseconds>_<index>.jpg" and
    // "<milliseconds>_<name>".
    static QString photoName(qint64 msecsSinceEpoch, int index);
    static QString fileName(qint64 msecsSinceEpoch, const QString &name);
    static bool isDownloadName(const QString &name);

private:
    QString _path;
};
