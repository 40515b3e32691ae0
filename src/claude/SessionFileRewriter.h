#pragma once

#include "claude/BufferedFileWriter.h"
#include "claude/FileWindow.h"
#include "claude/SessionLineEditor.h"
#include "claude/UnchangedLineScanner.h"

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
// Most lines stay as they are. Those are only scanned as they are read, and
// written from the window the file is read into, while they are still in the
// processor's cache: even a line of many megabytes is never held whole. A
// line the edit changes, or one the scan is unsure of, is read whole and
// handed to SessionLineEditor.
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

    // The rewrite reads the file this much at a time. A line longer than
    // this is not kept in memory unless the editor needs it.
    static constexpr qint64 readBytes = 256 * 1024;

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
    void _rewriteLastLine();
    QString _keepOriginal();
    void _commit();
    void _carryOverLateLines();

    bool _previousLine(std::string_view &line, qint64 &lineStart);
    void _readBlockEndingAt(qint64 end);

    // The forward rewrite reads the file into a window that moves along it.
    const char *_at(qint64 offset) const { return _window.at(offset); }
    qint64 _keepFrom() const;
    qint64 _readMore(qint64 keepFrom);
    void _handOnScanned();
    void _takeBackScanned();
    void _readWhole(qint64 from, qint64 to);
    void _rewriteWindow();
    void _lineDone(qint64 next);
    // compact: the scanner found the line in compact form.
    void _rewriteLine(std::string_view line, bool compact = false);
    void _passOn(std::string_view line);
    void _checkOutput(bool ok);
    [[noreturn]] void _readFailed(int error = 0);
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

    // Backward search for the last thinking entry.
    qint64 _lastThinkingLine = -1;
    qint64 _backLineEnd = 0;
    bool _backDone = false;
    std::vector<char> _block;
    qint64 _blockStart = 0;
    qint64 _blockEnd = 0;
    std::string _backLine;

    // Forward rewrite.
    UnchangedLineScanner _scanner;
    std::unique_ptr<BufferedFileWriter> _output;
    FileWindow _window{readBytes};
    qint64 _readTo = 0;        // how far the file has been read
    qint64 _lineStart = 0;     // of the line being read
    qint64 _scanAt = 0;        // where its scan goes on
    bool _findingEnd = false;  // the line goes to the editor once its end is found
    // A long line is handed on as the scan passes it, and taken back should
    // it need the editor after all (never from a file others write to).
    qint64 _handedOnTo = 0;    // of the line's bytes
    qint64 _lineOutput = 0;    // where the line starts in the new file
    bool _mayTakeBack = true;
    qint64 _lines = 0;
    qint64 _initialSize = 0; // lines from here on were appended during the rewrite

    int _signaturesRemoved = 0;
    int _dedupedFields = 0;
    int _stubbed = 0;
};
