#pragma once

#include "claude/SessionLineEditor.h"

#include <QFile>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QSaveFile;

// Rewrites one session file line by line, pruning or stubbing it, without ever
// holding more of it than a line and a few buffers.
//
// The new content goes to a temporary file beside the session file, which
// takes the file's place (and permissions) only once it is complete: a crash
// or a full disk leaves the conversation as it was.
//
// The whole rewrite runs in one go on purpose: claude appends to this file, and
// a run started while the rewrite waited would lose its lines at the rename.
//
// Pruning reads the file twice: first backwards from its end, to find the last
// entry with a thinking block (whose signatures stay), then forwards to write.
class SessionFileRewriter
{
public:
    enum class Operation { Prune, Stub };

    // minLineChars: when stubbing, lines of fewer characters stay as they are.
    SessionFileRewriter(QString path, Operation operation, qint64 minLineChars = 0);
    ~SessionFileRewriter();
    SessionFileRewriter(const SessionFileRewriter &) = delete;
    SessionFileRewriter &operator=(const SessionFileRewriter &) = delete;

    // Writes the new content and puts it in place of the session file. Throws
    // ClaudeError (a file that is not UTF-8, a failed read or write); the
    // session file is then left as it was.
    void run();

    int signaturesRemoved() const { return _signaturesRemoved; }
    int dedupedFields() const { return _dedupedFields; }
    int stubbed() const { return _stubbed; }

private:
    void _open();
    void _findLastThinkingLine();
    void _rewriteAll();
    void _commit();

    bool _previousLine(std::string_view &line, qint64 &lineStart);
    void _readBlockEndingAt(qint64 end);
    void _rewriteLine(std::string_view line);
    void _passOn(std::string_view line);
    void _flush();
    [[noreturn]] void _readFailed();
    [[noreturn]] void _notUtf8(qint64 offset);

    QString _path;
    Operation _operation;
    qint64 _minLineChars;

    QFile _in;
    std::unique_ptr<QSaveFile> _out;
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

    int _signaturesRemoved = 0;
    int _dedupedFields = 0;
    int _stubbed = 0;
};
