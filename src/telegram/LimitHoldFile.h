#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A prompt that hit the usage limit, held to be sent again after the reset.
struct LimitHold
{
    qint64 chatId = 0;
    QString prompt;
    bool media = false;    // built from media: it runs as a one-shot run again
    qint64 resetsAt = 0;   // when the limit resets, seconds since the epoch
    qint64 resumeAtMs = 0; // when the prompt goes again, milliseconds since the epoch
};

// The file that keeps a bot's held prompts across restarts: JSON,
// {"holds": [{"chatId", "prompt", "media", "resetsAt", "resumeAtMs"}, ...]}.
// Read leniently and bounded: a file that is too large is not read, an entry
// that is not whole is passed over, and at most one hold per chat is kept
// (the last). It holds the user's prompts: mode 0600, in a folder of 0700.
namespace LimitHoldFile {

inline constexpr qint64 maxFileBytes = 1024 * 1024;
inline constexpr qsizetype maxHolds = 256;
inline constexpr qsizetype maxPromptLength = 100000;

struct Loaded
{
    QList<LimitHold> holds;
    // What was wrong with the file, for the log ("" when nothing).
    QString problem;
};

// The holds in the file at path; none when it does not exist.
Loaded read(const QString &path);
// Replaces the file with holds (removes it when there are none); the error
// text when that failed.
std::optional<QString> write(const QString &path, const QList<LimitHold> &holds);

} // namespace LimitHoldFile
