#pragma once

#include "async/CompletionSignal.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

struct ClaudeInstallCheck
{
    bool installed = false;
    std::optional<QString> path;
    std::optional<QString> error;
};

// Where to look for the claude executable, in order.
struct ClaudeSearchPlaces
{
    struct VersionRoot
    {
        QString folder;    // holds one folder per installed Node.js version
        QString innerPath; // path of the tool inside one version folder
    };
    QStringList shells;     // asked with -i -c "which claude"; missing shells are skipped
    QStringList fixedPaths; // tried in order after the shells
    QList<VersionRoot> versionRoots;
    QStringList lastPaths; // tried after the version folders

    // The places for a user whose home folder is home ("" when unknown).
    static ClaudeSearchPlaces standard(const QString &home);

    // Gives the places for a home folder; the search asks it each time it runs.
    using Provider = std::function<ClaudeSearchPlaces(const QString &home)>;
};

// Finds the claude executable for the whole application. The search (login
// shells first, which can take a second or more, then the places installers
// use) runs once, and its answer is shared by every bot, chat and check. It
// runs again when the user asks to check again, or when the file it found is
// no longer there. Searches asked for while one runs wait for that one. Every
// search announces what it found, so whoever shows whether claude is there
// follows the answer whoever asked (the wizard, a bot, the main screen).
class ClaudeLocator : public QObject
{
    Q_OBJECT
public:
    static inline const QString notFoundMessage =
        QStringLiteral("Claude CLI not found. Install with: npm install -g @anthropic-ai/claude-code");

    explicit ClaudeLocator(ClaudeSearchPlaces::Provider places = &ClaudeSearchPlaces::standard,
                           QObject *parent = nullptr);

    // The absolute path of claude. Throws ClaudeError("Exception: " + notFoundMessage).
    QCoro::Task<QString> findClaudePath();
    // Never throws.
    QCoro::Task<ClaudeInstallCheck> checkInstalled();
    // Forgets what was found and looks again.
    QCoro::Task<ClaudeInstallCheck> checkAgain();
    // Ends the search that runs, if any, and waits for it: the shell it asks
    // is ended and the search finds nothing. The program asks this before it
    // exits, so that no shell outlives it and no search is left half done.
    QCoro::Task<> stop();

    // How many searches have run (the shells asked, the places looked at).
    int searchCount() const { return _searchCount; }
    // What the last search found: none before the first one has ended.
    std::optional<bool> lastFound() const { return _lastFound; }

    // The user's home folder.
    static QString _homeDir();
    // The environment of a child running the tool at claudePath: the
    // application's, with the tool's folder first in PATH and colours off.
    static QProcessEnvironment _buildEnv(const QString &claudePath);

    // One search while it runs: the shell being asked, and whether it was stopped.
    struct RunningSearch
    {
        bool stopped = false;
        QPointer<QProcess> shell;
    };

signals:
    // A search ended: claude was found (installed) or not.
    void searched(bool installed);

private:
    QCoro::Task<std::optional<QString>> _search(std::shared_ptr<RunningSearch> search);

    ClaudeSearchPlaces::Provider _places;
    std::optional<QString> _cachedPath;
    std::optional<CompletionSignal> _searching;
    std::shared_ptr<RunningSearch> _running;
    int _searchCount = 0;
    std::optional<bool> _lastFound;
};

// locator itself. Whoever runs or looks for claude is handed the
// application's one locator: a fresh one made on the quiet would search
// again, and what it found would not reach the others. None is a mistake of
// the caller and throws std::invalid_argument.
std::shared_ptr<ClaudeLocator> requiredLocator(std::shared_ptr<ClaudeLocator> locator);
