#include "settings/ProjectDataFolder.h"

#include "settings/SettingsManager.h"

#include <QCryptographicHash>

namespace {

// File names may have 255 bytes on the file systems of both platforms.
constexpr qsizetype longestName = 200;

bool keptAsItIs(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-'
           || c == '_';
}

} // namespace

QString ProjectDataFolder::fileName(const QString &projectName)
{
    const QByteArray utf8 = projectName.toUtf8();
    QByteArray name;
    for (const char c : utf8) {
        if (keptAsItIs(c))
            name += c;
        else
            name += '%' + QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
    }
    if (name.isEmpty())
        name = "%";
    if (name.size() > longestName)
        name = name.left(longestName - 41) + '~'
               + QCryptographicHash::hash(utf8, QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(name);
}

QString ProjectDataFolder::path(const QString &projectName, QString dataFolder)
{
    if (dataFolder.isEmpty())
        dataFolder = SettingsManager::applicationSupportFolder();
    if (dataFolder.isEmpty())
        dataFolder = SettingsManager::fallbackFolder();
    return dataFolder + QStringLiteral("/projects/") + fileName(projectName);
}
