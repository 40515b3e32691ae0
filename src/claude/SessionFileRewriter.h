#pragma once

#include "claude/SessionLineEditor.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QSaveFile;

// Rewrites one session file line by line, pruning or stubbing it, without ever
// holding more of it than a line and a few buffers.
//
// The new content goes to a temporary file beside the session file. Once it is
// complete and on disk, the original is kept under a backup name (a hard link,
// or a copy synced to disk where links are not possible) and the new file is
// renamed over it. At no moment, not even after a crash, is the project left
// without the original or a complete backup of it.
//
// claude may append to the file meanwhile (a run in a terminal, a subagent):
// lines that arrive while the rewrite runs are rewritten too, up to the rename,
// and those that still reached the old file around the rename are carried over
// to the new one afterwards.
//
// Pruning reads the file twice: first backwards from its end, to find the last
// entry with a thinking block (whose signatures stay), then forwards to write.
// Lines appended during the rewrite keep their signatures: the newest thinking
// block is among them.
class SessionFileRewriter
{
public:
    enum class Operation { Prune, Stub };

    // minLineChars: when stubbing, lines of fewer characters stay as they are.
    SessionFileRewriter(QString path, Operation operation, qint64 minLineChars = 0);
    ~SessionFileRewriter();
    SessionFileRewriter(const SessionFileRewriter &) = delete;
    SessionFileRewriter &operator=(const SessionFileRewriter &) = delete;

    // Writes the new content, keeps the original under a backup name and puts
    // the new content in its place; gives the backup's file name. Throws
    // ClaudeError (a file that is not UTF-8, a failed read or write, with the
    // system's reason); the session file is then left as it was.
    QString run();

    // The backup name of the session file at path: path + ".bak." + the local
    // time as yyyyMMdd-HHmmss, and "-2", "-3", ... when that name is taken.
    static QString backupPath(const QString &path, const QDateTime &time, int attempt);

    int signaturesRemoved() const { return _signaturesRemoved; }
    int dedupedFields() const { return _dedupedFields; }
    int stubbed() const { return _stubbed; }

private:
    void _open();
    void _findLastThinkingLine();
    // Rewrites up to the end of the file, then what was appended meanwhile,
    // until a look finds nothing new.
    void _rewriteAll();
    bool _rewriteAvailable();
    void _finishLines();
    QString _keepOriginal();
    void _commit();
    void _carryOverLateLines();

    bool _previousLine(std::string_view &line, qint64 &lineStart);
    void _readBlockEndingAt(qint64 end);
    void _rewriteLine(std::string_view line);
    void _passOn(std::string_view line);
    void _flush();
    [[noreturn]] void _readFailed();
    [[noreturn]] void _writeFailed(const QString &what, int error);
    [[noreturn]] void _notUtf8(qint64 offset);

    QString _path;
    Operation _operation;
    qint64 _minLineChars;

    QFile _in;
    std::unique_ptr<QSaveFile> _out;
    std::unique_ptr<QFile> _late;    // the new file, for lines that came late
    QFileDevice *_writer = nullptr; // where rewritten lines go
    QString _keptAs;                 // the backup's path
    SessionLineEditor _editor;
    ByteSink _sink;

    // Backward search for the last thinking entry.
    qint64 _lastThinkingLine = -1;
    qint64 _backLineEnd = 0;
    bool _backDone = false;
    std::vector<char> _block;
    qint64 _blockStart = 0;
    qint64 _blockEnd = 0;
    std::string _backLine;

    // Forward rewrite.
    std::vector<char> _chunk;
    ByteSink _carry; // the start of a line that continues in the next chunk
    qint64 _lineStart = 0;
    qint64 _lines = 0;
    qint64 _initialSize = 0; // lines from here on were appended during the rewrite

    int _signaturesRemoved = 0;
    int _dedupedFields = 0;
    int _stubbed = 0;
};
