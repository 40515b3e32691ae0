#include "claude/PlanFiles.h"

#include "claude/ClaudeError.h"
#include "claude/ClaudeLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString PlanFiles::plansFolder()
{
    return QDir(ClaudeLocator::_homeDir()).filePath(QStringLiteral(".claude/plans"));
}

std::optional<PlanFiles::Plan> PlanFiles::freshPlan(std::chrono::seconds maxAge, const QDateTime &now)
{
    const QDir plans(plansFolder());
    if (!plans.exists())
        return std::nullopt;

    std::optional<QFileInfo> newest;
    const QFileInfoList entries =
        plans.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !entry.filePath().endsWith(QLatin1String(".md")))
            continue;
        const QDateTime modified = entry.lastModified();
        if (modified.secsTo(now) > maxAge.count())
            continue;
        // On equal times the first listed stays.
        if (!newest || modified > newest->lastModified())
            newest = entry;
    }
    if (!newest)
        return std::nullopt;

    QFile file(newest->filePath());
    if (!file.open(QIODevice::ReadOnly))
        throw ClaudeError(QStringLiteral("cannot read ") + newest->fileName() + QStringLiteral(": ") + file.errorString());
    const QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty())
        return std::nullopt;
    return Plan{newest->fileName(), text};
}
