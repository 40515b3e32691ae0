#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct ClaudeSessionInfo
{
    QString firstPrompt;
    QString id;
    QDateTime modified;
    qint64 sizeBytes = 0;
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

// The conversations (sessions) claude keeps for a project folder, one file of
// JSON lines each in the user's claude folder: listing them with their first
// prompt, and shrinking the newest one by pruning (dead thinking signatures,
// duplicate copies of edited text) or stubbing (large attachments). A rewrite
// keeps the original as a backup beside it.
namespace SessionFiles {

// Newest first; never fails (an empty list at worst).
QCoro::Task<QList<ClaudeSessionInfo>> listSessions(QString projectPath);
// None when there is no session file; other failures throw ClaudeError.
QCoro::Task<std::optional<PruneResult>> pruneCurrentSession(QString projectPath);
// minLineChars: shorter lines are left alone.
QCoro::Task<std::optional<StubResult>> stubCurrentSession(qint64 minLineChars, QString projectPath);

// The folder in which claude keeps the sessions of projectPath.
QString sessionFolder(const QString &projectPath);

// Files larger than this are left out of the session list.
inline constexpr qint64 maxListedSessionBytes = 50 * 1024 * 1024;
// The session list looks for the first prompt in this many lines of a file.
inline constexpr int firstPromptLines = 50;

// The name claude gives the session folder of projectPath: every character
// other than an ASCII letter or digit becomes "-". Names longer than
// maxSessionFolderName are cut there and claude appends "-" and a hash.
QString _encodeProjectPath(const QString &projectPath);
inline constexpr qsizetype maxSessionFolderName = 200;

// The text of the first user prompt in the first lines of a session file,
// or none. Throws ClaudeError when the file cannot be read or is not UTF-8.
std::optional<QString> _extractFirstPrompt(const QString &path);
// The most recently changed session file of projectPath, or none.
std::optional<QString> _findCurrentSessionFile(const QString &projectPath);

// The edits of pruning and stubbing, on one line of a session file. A line
// that decodes is written back compact even when nothing changed; one that
// does not decode is left alone (and counts 0).
bool _hasThinkingBlock(QByteArrayView entry);
int _blankThinkingSignatures(QByteArray &entry);
int _blankDuplicateEditCopies(QByteArray &node);
bool _stubBase64InPlace(QByteArray &node);

} // namespace SessionFiles
