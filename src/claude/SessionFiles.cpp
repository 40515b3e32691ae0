// The session files of a project: listing them, measuring the context, and
// pruning or stubbing the newest one.
#include "claude/SessionFiles.h"

#include "claude/ClaudeError.h"
#include "claude/ClaudeLocator.h"

#include "claude/SessionFileRewriter.h"
#include "claude/JsonBytes.h"
#include "claude/SessionLineEditor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

const QString kSessionSuffix = QStringLiteral(".jsonl");

QString projectsFolder()
{
    return ClaudeLocator::_homeDir() + QStringLiteral("/.claude/projects");
}

QString sessionIdOf(const QString &fileName)
{
    return QString(fileName).remove(kSessionSuffix);
}

// The newest session file of folder, read far enough to see where it was run.
bool sessionsRanIn(const QString &folder, const QString &projectPath)
{
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files | QDir::Hidden, QDir::Time);
    if (files.isEmpty())
        return false;
    QFile file(files.first().filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    ByteSink cwd;
    cwd.append("\"cwd\":", 6);
    JsonBytes::writeJsonString(projectPath, cwd);
    const QByteArray head = file.read(256 * 1024);
    return head.contains(QByteArrayView(cwd.data(), qsizetype(cwd.size())));
}

// Calls visit with each of the first maxLines lines of file until it gives true.
// The first prompt is usually a few kilobytes in, so reading starts small.
template<typename Visit>
void visitFirstLines(QFile &file, int maxLines, Visit visit)
{
    ByteSink buffer;
    size_t lineStart = 0;
    size_t searchFrom = 0;
    qint64 readSize = 16 * 1024;
    bool atEnd = false;
    for (int lines = 0; lines < maxLines;) {
        const std::string_view bytes = buffer.view();
        const size_t lineBreak = bytes.find('\n', searchFrom);
        if (lineBreak == std::string_view::npos) {
            if (atEnd) {
                if (lineStart < bytes.size())
                    visit(bytes.substr(lineStart));
                return;
            }
            // Keep only the unfinished line, then read more.
            const size_t kept = bytes.size() - lineStart;
            if (kept > 0) // an empty buffer may have no memory at all
                std::memmove(buffer.data(), buffer.data() + lineStart, kept);
            buffer.truncate(kept);
            searchFrom = kept;
            lineStart = 0;
            buffer.reserve(size_t(readSize));
            const qint64 got = file.read(buffer.data() + kept, readSize);
            if (got < 0)
                throw ClaudeError(QStringLiteral("Cannot read session file: ") + file.errorString());
            buffer.truncate(kept + size_t(got));
            atEnd = got == 0;
            readSize = qMin<qint64>(readSize * 2, 1024 * 1024);
            continue;
        }
        ++lines;
        if (visit(bytes.substr(lineStart, lineBreak - lineStart)))
            return;
        lineStart = lineBreak + 1;
        searchFrom = lineStart;
    }
}

} // namespace

QString SessionFiles::_encodeProjectPath(const QString &projectPath)
{
    QString name = projectPath;
    for (QChar &c : name) {
        const char16_t unit = c.unicode();
        const bool keep = (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9');
        if (!keep)
            c = QLatin1Char('-');
    }
    return name;
}

QString SessionFiles::sessionFolder(const QString &projectPath)
{
    const QString projects = projectsFolder();
    const QString name = _encodeProjectPath(projectPath);
    if (name.size() <= maxSessionFolderName)
        return projects + QLatin1Char('/') + name;

    // Claude ends a cut name with a hash of the path that we cannot work out,
    // so take the folder that starts the same way. Should several projects
    // share the start, the one whose sessions ran in projectPath wins.
    const QString start = name.left(maxSessionFolderName) + QLatin1Char('-');
    QStringList candidates;
    const QStringList folders = QDir(projects).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString &folder : folders) {
        if (folder.startsWith(start))
            candidates << projects + QLatin1Char('/') + folder;
    }
    if (candidates.isEmpty())
        return projects + QLatin1Char('/') + start;
    if (candidates.size() > 1) {
        for (const QString &candidate : std::as_const(candidates)) {
            if (sessionsRanIn(candidate, projectPath))
                return candidate;
        }
    }
    return candidates.first();
}

std::optional<QString> SessionFiles::_extractFirstPrompt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ClaudeError(QStringLiteral("Cannot read session file: ") + file.errorString());
    SessionLineEditor editor;
    ByteSink scratch;
    std::optional<QString> prompt;
    visitFirstLines(file, firstPromptLines, [&](std::string_view line) {
        scratch.clear();
        const auto outcome = editor.readPrompt(line, scratch);
        // A line that decodes is UTF-8; any other is checked here.
        if (!outcome.decoded && JsonBytes::firstInvalidUtf8(line) >= 0)
            throw ClaudeError(QStringLiteral("Session file is not valid UTF-8: ") + path);
        prompt = outcome.userPrompt;
        return prompt.has_value();
    });
    return prompt;
}

QCoro::Task<QList<ClaudeSessionInfo>> SessionFiles::listSessions(QString projectPath)
{
    QList<ClaudeSessionInfo> sessions;
    try {
        const QDir folder(sessionFolder(projectPath));
        if (!folder.exists())
            co_return sessions;
        const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (!entry.fileName().endsWith(kSessionSuffix))
                continue;
            const qint64 size = entry.size();
            if (size > maxListedSessionBytes)
                continue;
            std::optional<QString> prompt;
            try {
                prompt = _extractFirstPrompt(entry.filePath());
            } catch (const std::exception &) {
                continue;
            }
            if (!prompt)
                continue;
            sessions.append({*prompt, sessionIdOf(entry.fileName()), entry.lastModified(), size});
        }
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const ClaudeSessionInfo &a, const ClaudeSessionInfo &b) { return a.modified > b.modified; });
    } catch (const std::exception &) {
    }
    co_return sessions;
}

std::optional<QString> SessionFiles::_findCurrentSessionFile(const QString &projectPath)
{
    const QDir folder(sessionFolder(projectPath));
    if (!folder.exists())
        return std::nullopt;
    // Files only; a link counts as what it points to, and a dangling one not at all.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    QDateTime newest = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    std::optional<QString> current;
    for (const QFileInfo &entry : entries) {
        if (!entry.fileName().endsWith(kSessionSuffix))
            continue;
        const QDateTime modified = entry.lastModified();
        if (modified > newest) {
            newest = modified;
            current = entry.filePath();
        }
    }
    return current;
}

QCoro::Task<std::optional<PruneResult>> SessionFiles::pruneCurrentSession(QString projectPath)
{
    const std::optional<QString> file = _findCurrentSessionFile(projectPath);
    if (!file)
        co_return std::nullopt;
    PruneResult result;
    result.sessionId = sessionIdOf(QFileInfo(*file).fileName());
    result.bytesBefore = QFileInfo(*file).size();
    SessionFileRewriter rewriter(*file, SessionFileRewriter::Operation::Prune);
    result.backupName = rewriter.run();
    result.signaturesRemoved = rewriter.signaturesRemoved();
    result.dedupedFields = rewriter.dedupedFields();
    result.bytesAfter = QFileInfo(*file).size();
    co_return result;
}

QCoro::Task<std::optional<StubResult>> SessionFiles::stubCurrentSession(qint64 minLineChars, QString projectPath)
{
    const std::optional<QString> file = _findCurrentSessionFile(projectPath);
    if (!file)
        co_return std::nullopt;
    StubResult result;
    result.sessionId = sessionIdOf(QFileInfo(*file).fileName());
    result.bytesBefore = QFileInfo(*file).size();
    SessionFileRewriter rewriter(*file, SessionFileRewriter::Operation::Stub, minLineChars);
    result.backupName = rewriter.run();
    result.stubbed = rewriter.stubbed();
    result.bytesAfter = QFileInfo(*file).size();
    co_return result;
}

namespace {

std::string_view viewOf(QByteArrayView bytes)
{
    return {bytes.data(), size_t(bytes.size())};
}

// Rewrites line with one set of edits when it decodes.
template<class Edit>
SessionLineEditor::Outcome editLine(QByteArray &line, Edit edit)
{
    SessionLineEditor editor;
    ByteSink out;
    const auto outcome = edit(editor, viewOf(line), out);
    if (outcome.decoded)
        line = QByteArray(out.data(), qsizetype(out.size()));
    return outcome;
}

} // namespace

bool SessionFiles::_hasThinkingBlock(QByteArrayView entry)
{
    SessionLineEditor editor;
    ByteSink out;
    return editor.prune(viewOf(entry), out, false, false).hasThinkingBlock;
}

int SessionFiles::_blankThinkingSignatures(QByteArray &entry)
{
    return editLine(entry, [](SessionLineEditor &editor, std::string_view line, ByteSink &out) {
               return editor.prune(line, out, true, false);
           }).signaturesBlanked;
}

int SessionFiles::_blankDuplicateEditCopies(QByteArray &node)
{
    return editLine(node, [](SessionLineEditor &editor, std::string_view line, ByteSink &out) {
               return editor.prune(line, out, false, true);
           }).editCopiesBlanked;
}

bool SessionFiles::_stubBase64InPlace(QByteArray &node)
{
    return editLine(node, [](SessionLineEditor &editor, std::string_view line, ByteSink &out) {
               return editor.stub(line, out);
           }).stubbed;
}
