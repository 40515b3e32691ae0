#include "claude/ClaudeSpawner.h"

#include "platform/HomeFolder.h"

#include <QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

ClaudeSpawner::SearchPlacesProvider &placesProvider()
{
    static ClaudeSpawner::SearchPlacesProvider provider = &ClaudeSearchPlaces::standard;
    return provider;
}

// A file is at path; a symbolic link to a file counts.
bool isExistingFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QCoro::Task<std::optional<QString>> askShell(QString shell, QString home)
{
    if (!QFileInfo(shell).isExecutable())
        co_return std::nullopt;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    const QStringList args{QStringLiteral("-i"), QStringLiteral("-c"), QStringLiteral("which claude")};
    process.start(shell, args);
    // The executable was checked above, so a failed start shows up at once.
    if (!co_await qCoro(process).waitForStarted(std::chrono::seconds(10)))
        co_return std::nullopt;
    // An interactive shell reads the user's start-up files; give it time, not forever.
    if (process.state() != QProcess::NotRunning
        && !co_await qCoro(process).waitForFinished(std::chrono::seconds(30))
        && process.state() != QProcess::NotRunning) {
        process.kill();
        co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return std::nullopt;
    const QString answer = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (answer.isEmpty() || !isExistingFile(answer))
        co_return std::nullopt;
    co_return answer;
}

} // namespace

ClaudeSearchPlaces ClaudeSearchPlaces::standard(const QString &home)
{
    ClaudeSearchPlaces places;
    places.shells = {QStringLiteral("/bin/zsh"), QStringLiteral("/bin/bash")};
    places.fixedPaths = {
        QStringLiteral("/usr/local/bin/claude"),
        QStringLiteral("/opt/homebrew/bin/claude"),
        home + QStringLiteral("/.npm-global/bin/claude"),
        // Where the current installers of claude put it.
        home + QStringLiteral("/.local/bin/claude"),
        home + QStringLiteral("/.claude/local/claude"),
    };
    places.versionRoots = {
        {home + QStringLiteral("/.nvm/versions/node"), QStringLiteral("bin/claude")},
        {home + QStringLiteral("/.fnm/node-versions"), QStringLiteral("installation/bin/claude")},
        {QStringLiteral("/usr/local/n/versions/node"), QStringLiteral("bin/claude")},
    };
    places.lastPaths = {home + QStringLiteral("/.volta/bin/claude")};
    return places;
}

ClaudeSpawner::ClaudeSpawner(QObject *parent) : QObject(parent) {}

ClaudeSpawner::~ClaudeSpawner()
{
    // A run outlives nothing it reports to: stop its child with the spawner.
    kill();
}

void ClaudeSpawner::setSearchPlacesProvider(SearchPlacesProvider provider)
{
    placesProvider() = provider ? std::move(provider) : SearchPlacesProvider(&ClaudeSearchPlaces::standard);
}

QString ClaudeSpawner::_homeDir()
{
    return homeFolder();
}

QCoro::Task<QString> ClaudeSpawner::findClaudePath()
{
    // QCoro 0.8 moves from an lvalue given to co_return: hand it a copy, or the
    // cache is emptied by the first answer it gives.
    if (_cachedPath)
        co_return QString(*_cachedPath);
    const QString home = _homeDir();
    const ClaudeSearchPlaces places = placesProvider()(home);
    QPointer<ClaudeSpawner> self(this);

    std::optional<QString> found;
    for (const QString &shell : places.shells) {
        found = co_await askShell(shell, home);
        if (found)
            break;
    }
    if (!found) {
        for (const QString &path : places.fixedPaths) {
            if (isExistingFile(path)) {
                found = path;
                break;
            }
        }
    }
    if (!found) {
        for (const auto &root : places.versionRoots) {
            const QDir dir(root.folder);
            if (!dir.exists())
                continue;
            QStringList entries;
            for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                entries << dir.filePath(name);
            // Plain descending code-unit order, as the folder names are not versions
            // to Node.js version managers' listings either: v9 sorts after v22.
            std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) { return a > b; });
            for (const QString &entry : entries) {
                const QString candidate = entry + QLatin1Char('/') + root.innerPath;
                if (isExistingFile(candidate)) {
                    found = candidate;
                    break;
                }
            }
            if (found)
                break;
        }
    }
    if (!found) {
        for (const QString &path : places.lastPaths) {
            if (isExistingFile(path)) {
                found = path;
                break;
            }
        }
    }
    if (!found)
        throw ClaudeError(QStringLiteral("Exception: ") + notFoundMessage);
    if (self)
        self->_cachedPath = *found;
    co_return *found;
}

QCoro::Task<ClaudeInstallCheck> ClaudeSpawner::checkInstalled()
{
    ClaudeInstallCheck check;
    try {
        const QString path = co_await findClaudePath();
        check.installed = true;
        check.path = path;
    } catch (const ClaudeError &e) {
        check.error = e.text();
    } catch (const std::exception &e) {
        check.error = QString::fromUtf8(e.what());
    }
    co_return check;
}

QProcessEnvironment ClaudeSpawner::_buildEnv(const QString &claudePath)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString folder = claudePath.left(qMax<qsizetype>(0, claudePath.lastIndexOf(QLatin1Char('/'))));
    env.insert(QStringLiteral("PATH"), folder + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("FORCE_COLOR"), QStringLiteral("0"));
    return env;
}
