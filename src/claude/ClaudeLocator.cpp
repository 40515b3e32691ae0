#include "claude/ClaudeLocator.h"

#include "claude/ClaudeError.h"
#include "platform/HomeFolder.h"

#include <QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <algorithm>
#include <stdexcept>

namespace {

// A file is at path; a symbolic link to a file counts.
bool isExistingFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QCoro::Task<std::optional<QString>> askShell(QString shell, QString home,
                                             std::shared_ptr<ClaudeLocator::RunningSearch> search)
{
    if (search->stopped || !QFileInfo(shell).isExecutable())
        co_return std::nullopt;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    const QStringList args{QStringLiteral("-i"), QStringLiteral("-c"), QStringLiteral("which claude")};
    process.start(shell, args);
    search->shell = &process;
    // The executable was checked above, so a failed start shows up at once.
    const bool started = co_await qCoro(process).waitForStarted(std::chrono::seconds(10));
    if (!started)
        co_return std::nullopt;
    // An interactive shell reads the user's start-up files; give it time, not forever.
    if (process.state() != QProcess::NotRunning) {
        const bool finished = co_await qCoro(process).waitForFinished(std::chrono::seconds(30));
        if (!finished && process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
            co_return std::nullopt;
        }
    }
    if (search->stopped || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return std::nullopt;
    const QString answer = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (answer.isEmpty() || !isExistingFile(answer))
        co_return std::nullopt;
    co_return answer;
}

std::optional<QString> firstExisting(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (isExistingFile(path))
            return path;
    }
    return std::nullopt;
}

// In each folder of Node.js versions, newest name first in plain code-unit
// order, as the folder names are not compared as versions: v9 sorts after v22.
std::optional<QString> inVersionFolders(const QList<ClaudeSearchPlaces::VersionRoot> &roots)
{
    for (const auto &root : roots) {
        const QDir dir(root.folder);
        if (!dir.exists())
            continue;
        QStringList entries;
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            entries << dir.filePath(name);
        std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) { return a > b; });
        for (const QString &entry : std::as_const(entries)) {
            const QString candidate = entry + QLatin1Char('/') + root.innerPath;
            if (isExistingFile(candidate))
                return candidate;
        }
    }
    return std::nullopt;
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

ClaudeLocator::ClaudeLocator(ClaudeSearchPlaces::Provider places, QObject *parent)
    : QObject(parent), _places(places ? std::move(places) : ClaudeSearchPlaces::Provider(&ClaudeSearchPlaces::standard))
{
}

QString ClaudeLocator::_homeDir()
{
    return homeFolder();
}

QProcessEnvironment ClaudeLocator::_buildEnv(const QString &claudePath)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString folder = claudePath.left(qMax<qsizetype>(0, claudePath.lastIndexOf(QLatin1Char('/'))));
    env.insert(QStringLiteral("PATH"), folder + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("FORCE_COLOR"), QStringLiteral("0"));
    return env;
}

QCoro::Task<QString> ClaudeLocator::findClaudePath()
{
    QPointer<ClaudeLocator> self(this);
    const ClaudeError notFound(QStringLiteral("Exception: ") + notFoundMessage);
    // A tool removed or moved since it was found is looked for again.
    if (_cachedPath && !isExistingFile(*_cachedPath))
        _cachedPath.reset();
    // Copies: QCoro 0.8 moves from what co_return names, and this is a member.
    if (_cachedPath)
        co_return QString(*_cachedPath);
    if (_searching) {
        const CompletionSignal searching = *_searching;
        co_await searching;
        if (!self || !self->_cachedPath)
            throw notFound;
        co_return QString(*self->_cachedPath);
    }

    CompletionSignal searching;
    _searching = searching;
    const auto running = std::make_shared<RunningSearch>();
    _running = running;
    ++_searchCount;
    std::optional<QString> found;
    try {
        found = co_await _search(running);
    } catch (...) {
    }
    // A stopped search found nothing, but tells nothing about claude either.
    if (self) {
        self->_cachedPath = found;
        self->_searching.reset();
        self->_running.reset();
        if (!running->stopped)
            self->_lastFound = found.has_value();
    }
    searching.complete();
    if (self && !running->stopped)
        emit self->searched(found.has_value());
    if (!found)
        throw notFound;
    co_return QString(*found);
}

QCoro::Task<std::optional<QString>> ClaudeLocator::_search(std::shared_ptr<RunningSearch> search)
{
    const QString home = _homeDir();
    const ClaudeSearchPlaces places = _places(home);
    for (const QString &shell : places.shells) {
        std::optional<QString> found = co_await askShell(shell, home, search);
        if (found || search->stopped)
            co_return found;
    }
    if (std::optional<QString> found = firstExisting(places.fixedPaths))
        co_return found;
    if (std::optional<QString> found = inVersionFolders(places.versionRoots))
        co_return found;
    co_return firstExisting(places.lastPaths);
}

QCoro::Task<ClaudeInstallCheck> ClaudeLocator::checkInstalled()
{
    ClaudeInstallCheck check;
    try {
        const QString path = co_await findClaudePath();
        check.installed = true;
        check.path = path;
    } catch (const std::exception &e) {
        check.error = QString::fromUtf8(e.what());
    }
    co_return check;
}

QCoro::Task<> ClaudeLocator::stop()
{
    if (!_searching)
        co_return;
    const CompletionSignal searching = *_searching;
    if (_running) {
        _running->stopped = true;
        if (_running->shell)
            _running->shell->kill();
    }
    co_await searching;
}

QCoro::Task<ClaudeInstallCheck> ClaudeLocator::checkAgain()
{
    _cachedPath.reset();
    co_return co_await checkInstalled();
}

std::shared_ptr<ClaudeLocator> requiredLocator(std::shared_ptr<ClaudeLocator> locator)
{
    if (!locator)
        throw std::invalid_argument("no ClaudeLocator given: claude is looked for once, by the application's locator");
    return locator;
}
