#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>

class QProcess;

// A failure of the claude integration; what() is the text shown to the user.
class ClaudeError : public std::runtime_error
{
public:
    explicit ClaudeError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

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
};

// The callbacks of one run. onOutput gets the final answer at most once; onExit
// the exit status, or -1 when the run failed before or while starting.
struct ClaudeRunCallbacks
{
    std::function<void(const QString &)> onError;
    std::function<void(int)> onExit;
    std::function<void(const QString &)> onOutput;
    std::function<void(const QString &)> onProgress;
};

struct ClaudeSessionInfo
{
    QString firstPrompt;
    QString id;
    QDateTime modified;
    qint64 sizeBytes = 0;
};

struct ContextSize
{
    qint64 cacheCreation = 0;
    qint64 cacheRead = 0;
    qint64 contextTokens = 0;
    qint64 inputTokens = 0;
};

struct PruneResult
{
    QString backupName;
    qint64 bytesAfter = 0;
    qint64 bytesBefore = 0;
    qint64 dedupedFields = 0;
    QString sessionId;
    qint64 signaturesRemoved = 0;
};

struct StubResult
{
    QString backupName;
    qint64 bytesAfter = 0;
    qint64 bytesBefore = 0;
    QString sessionId;
    qint64 stubbed = 0;
};

// Finds and runs the claude command-line tool for one project: discovery and the
// child environment, one-shot streaming runs, and the session files.
class ClaudeSpawner : public QObject
{
    Q_OBJECT
public:
    explicit ClaudeSpawner(QObject *parent = nullptr);
    ~ClaudeSpawner() override;

    // ---- discovery and environment
    static inline const QString notFoundMessage =
        QStringLiteral("Claude CLI not found. Install with: npm install -g @anthropic-ai/claude-code");

    // The absolute path of claude. Throws ClaudeError("Exception: " + notFoundMessage).
    QCoro::Task<QString> findClaudePath();
    // Never throws.
    QCoro::Task<ClaudeInstallCheck> checkInstalled();
    static QString _homeDir();
    static QProcessEnvironment _buildEnv(const QString &claudePath);

    // Tests replace the search places (they depend on the home folder given).
    using SearchPlacesProvider = std::function<ClaudeSearchPlaces(const QString &home)>;
    static void setSearchPlacesProvider(SearchPlacesProvider provider);

    // ---- one-shot runs
    bool isRunning = false;

    QCoro::Task<> execute(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                          bool skipPermissions);
    QCoro::Task<> executeWithSession(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                                     QString sessionId, bool skipPermissions);
    QCoro::Task<> executeNewSession(ClaudeRunCallbacks callbacks, QString workingDirectory, QString prompt,
                                    bool skipPermissions);
    // Sends SIGTERM to the running child, if any, and marks this object idle at
    // once; the killed run still ends through its own steps. Destroying the
    // spawner kills its run too, and nothing is reported after that.
    void kill();

    // A session ID that may reach "-r": letters, digits, "-" and "_" only, and
    // not starting with "-".
    static bool isValidSessionId(const QString &sessionId);

    // Progress texts of the stream-json events (also used by the interactive session).
    static std::optional<QString> _progressFromEvent(const nlohmann::json &event, QString &textBuffer);
    static QString _toolActivity(const nlohmann::json &block);
    static QString _firstLine(const QString &text);

    // ---- session files
    QCoro::Task<QList<ClaudeSessionInfo>> listSessions(QString projectPath);
    QCoro::Task<std::optional<ContextSize>> measureContextSize(QString projectPath);
    QCoro::Task<std::optional<PruneResult>> pruneCurrentSession(QString projectPath);
    QCoro::Task<std::optional<StubResult>> stubCurrentSession(qint64 minLineChars, QString projectPath);

    // The folder in which claude keeps the sessions of projectPath.
    static QString sessionFolder(const QString &projectPath);

    // Files larger than this are left out of the session list.
    static constexpr qint64 maxListedSessionBytes = 50 * 1024 * 1024;
    // The session list looks for the first prompt in this many lines of a file.
    static constexpr int firstPromptLines = 50;

    // The name claude gives the session folder of projectPath: every character
    // other than an ASCII letter or digit becomes "-". Names longer than
    // maxSessionFolderName are cut there and claude appends "-" and a hash.
    static QString _encodeProjectPath(const QString &projectPath);
    static constexpr qsizetype maxSessionFolderName = 200;

    // The text of the first user prompt in the first lines of a session file,
    // or none. Throws ClaudeError when the file cannot be read or is not UTF-8.
    static std::optional<QString> _extractFirstPrompt(const QString &path);
    // The most recently changed session file of projectPath, or none.
    static std::optional<QString> _findCurrentSessionFile(const QString &projectPath);

    // The edits of pruning and stubbing, on one line of a session file. A line
    // that decodes is written back compact even when nothing changed; one that
    // does not decode is left alone (and counts 0).
    static bool _hasThinkingBlock(QByteArrayView entry);
    static int _blankThinkingSignatures(QByteArray &entry);
    static int _blankDuplicateEditCopies(QByteArray &node);
    static bool _stubBase64InPlace(QByteArray &node);

private:
    // modeArgs are options only; the prompt always travels last, after "--", so a
    // prompt that starts with "-" is never read as an option.
    QCoro::Task<> _runMode(ClaudeRunCallbacks callbacks, QString workingDirectory, QStringList modeArgs,
                           QString prompt, bool skipPermissions);
    QCoro::Task<> _runStreaming(ClaudeRunCallbacks callbacks, QString workingDirectory, QStringList args,
                                QString prompt);

    QPointer<QProcess> _process;
    std::optional<QString> _cachedPath;
};
