/*
 * Prepares the media folder, names the downloads in it and deletes old ones. The clean-up trusts
 * isDownloadName to recognise what photoName and fileName produce, so the three must change
 * together.
 */
#include "telegram/MediaFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdexcept>

MediaFolder::MediaFolder(const QString &projectPath) : _path(QDir(projectPath).filePath(folderName)) {}

std::optional<QString> MediaFolder::prepare() const
{
    // Looked at without following a link.
    const QFileInfo info(_path);
    // Tested first because exists() and isDir() follow a link: a dangling one would look like a
    // missing folder.
    if (info.isSymLink())
        return folderName + QStringLiteral(" in the project folder is a link; media are only saved in a real folder");
    if (info.exists() && !info.isDir())
        return folderName + QStringLiteral(" in the project folder is not a folder");
    if (!info.exists() && !QDir().mkpath(_path))
        return QStringLiteral("Cannot create the media folder ") + _path;
    return std::nullopt;
}

void MediaFolder::removeDownloadsOlderThan(const QDateTime &cutoff) const
{
    const QFileInfo folder(_path);
    if (folder.isSymLink() || !folder.isDir())
        return;
    // Hidden and system entries are listed too; the loop then picks out the downloads.
    const QFileInfoList entries =
        QDir(_path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !isDownloadName(entry.fileName()))
            continue;
        // A file changed exactly at the cutoff stays.
        if (entry.lastModified() < cutoff) {
            QFile file(entry.absoluteFilePath());
            if (!file.remove())
                throw std::runtime_error(("cannot delete " + entry.fileName() + ": " + file.errorString()).toStdString());
        }
    }
}

QString MediaFolder::photoName(qint64 msecsSinceEpoch, int index)
{
    return QStringLiteral("photo_%1_%2.jpg").arg(msecsSinceEpoch).arg(index);
}

QString MediaFolder::fileName(qint64 msecsSinceEpoch, const QString &name)
{
    return QString::number(msecsSinceEpoch) + QLatin1Char('_') + name;
}

bool MediaFolder::isDownloadName(const QString &name)
{
    // The whole name must match: "photo_17_0.jpg" and "17_a.pdf" do, "notes_17.txt" does not. The
    // dot option also accepts a line break within a sender's file name.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("photo_\\d+_\\d+\\.jpg|\\d+_.+")),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(name).hasMatch();
}
