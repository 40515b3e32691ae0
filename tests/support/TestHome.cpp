#include "TestHome.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

TestHome::TestHome()
    : _oldHome(qgetenv("HOME")), _oldUserProfile(qgetenv("USERPROFILE")),
      _hadHome(qEnvironmentVariableIsSet("HOME")), _hadUserProfile(qEnvironmentVariableIsSet("USERPROFILE"))
{
    qputenv("HOME", _dir.path().toUtf8());
    qunsetenv("USERPROFILE");
}

TestHome::~TestHome()
{
    if (_hadHome)
        qputenv("HOME", _oldHome);
    else
        qunsetenv("HOME");
    if (_hadUserProfile)
        qputenv("USERPROFILE", _oldUserProfile);
}

QString TestHome::installFakeClaude(const QString &relative) const
{
    const QString target = filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    QFile::link(fakeClaudeExecutable(), target);
    return target;
}

QString TestHome::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString target = relative.startsWith(QLatin1Char('/')) ? relative : filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return target;
}

QString TestHome::writeScript(const QString &relative, const QString &body) const
{
    const QString path = writeFile(relative, (QStringLiteral("#!/bin/sh\n") + body + QLatin1Char('\n')).toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

QString TestHome::writeSlowShell(const QString &relative, const QString &pidFile) const
{
    return writeScript(relative, QStringLiteral("echo $$ >> '%1'\nexec sleep 30").arg(pidFile));
}

QString TestHome::fakeClaudeExecutable()
{
    return QStringLiteral(PV_FAKE_CLAUDE);
}

ClaudeSearchPlaces TestHome::searchPlaces(const QString &home)
{
    ClaudeSearchPlaces places = ClaudeSearchPlaces::standard(home);
    const auto outside = [&home](const QString &path) { return home.isEmpty() || !path.startsWith(home + QLatin1Char('/')); };
    places.shells.clear();
    places.fixedPaths.removeIf(outside);
    places.lastPaths.removeIf(outside);
    places.versionRoots.removeIf([&](const ClaudeSearchPlaces::VersionRoot &root) { return outside(root.folder); });
    return places;
}

std::shared_ptr<ClaudeLocator> TestHome::claudeLocator()
{
    return std::make_shared<ClaudeLocator>(&TestHome::searchPlaces);
}

QString TestHome::samplesDir()
{
    return QStringLiteral(PV_SAMPLES_DIR);
}

int TestHome::modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}
