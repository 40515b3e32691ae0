// Session files: prune and stub of a 100 MB session file and of a file with
// one line of 64 MiB (and, with --large, of a 1 GB file), each against a copy
// of the same file with cp and a sync of the copy to disk, measured side by
// side; then the session list over 1,000 files.
//
// The copy makes the calls cp (GNU coreutils 9.1) makes, copy_file_range, and
// then the fsync that `sync FILE` makes. The runs alternate, a copy then a
// prune (or a stub), each in a fresh process on a fresh copy of the file whose
// writing to disk is over: the ratio given is the median over the pairs.
//
// Targets: prune at most 1.1 times the copy on the 100 MB and 1 GB files,
// prune and stub at most 1.5 times the copy on the file with a 64 MiB line;
// peak memory bounded by the longest line (about twice it at most) rather
// than by the file; the list under 100 ms.
//
// Options: --pairs N (7), --large.

#include "BenchOptions.h"
#include "SessionFileGenerator.h"

#include "claude/SessionFiles.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kSessionBytes = 100 * 1000 * 1000;
constexpr int kListedSessions = 1000;
const QString kProject = QStringLiteral("/home/dev/project");

// The name must carry its colon, since it is compared with a whole whitespace-separated word:
// "VmRSS:" followed by 20480 yields 20480. The result is -1 where the file cannot be read or has
// no such field, which lets the callers fall back.
qint64 statusField(const char *name)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == name) {
            qint64 value = 0;
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// Peak resident memory of this process in KiB.
qint64 peakKiB()
{
    const qint64 hwm = statusField("VmHWM:");
    if (hwm >= 0)
        return hwm;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
    // ru_maxrss is in bytes on macOS but in KiB on Linux, so only here is it divided.
    return usage.ru_maxrss / 1024;
#else
    return usage.ru_maxrss;
#endif
}

// Without VmRSS the peak so far stands in for the current size, so a child's growth then starts at
// that peak.
qint64 residentKiB()
{
    const qint64 rss = statusField("VmRSS:");
    return rss >= 0 ? rss : peakKiB();
}

QString sessionPath()
{
    return SessionFiles::sessionFolder(kProject) + QStringLiteral("/55604662-cf2a-4331-851a-ec234028f8ca.jsonl");
}

// cp from to, then sync to: the calls these two make (cp reads and writes
// where the kernel does not copy).
bool copyAsCpDoes(const QByteArray &from, const QByteArray &to)
{
    const int in = ::open(from.constData(), O_RDONLY);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0)
        return false;
    bool ok = true;
    bool copied = false;
#ifdef __linux__
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    ssize_t part;
    while ((part = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0)) > 0) {
    }
    copied = part == 0;
#endif
    // From where the kernel stopped, if it did.
    if (!copied) {
        std::vector<char> buffer(1 << 17);
        for (ssize_t got; ok && (got = ::read(in, buffer.data(), buffer.size())) > 0;)
            ok = ::write(out, buffer.data(), size_t(got)) == got;
    }
    ok = ok && ::fsync(out) == 0;
    ::close(in);
    ::close(out);
    return ok;
}

// Errors become none, so that waitFor never sees an exception.
template<typename T>
QCoro::Task<std::optional<T>> orNone(QCoro::Task<std::optional<T>> task)
{
    try {
        std::optional<T> value = co_await task;
        co_return value;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        co_return std::nullopt;
    }
}

// The child side: one operation, then its seconds, its peak growth in KiB and
// its four figures on one line.
int runChild(const QString &operation, const QString &home)
{
    qputenv("HOME", home.toUtf8());
    qint64 figures[4] = {};
    const qint64 before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    if (operation == QLatin1String("copy")) {
        const QByteArray to = QFile::encodeName(home + QStringLiteral("/copy.jsonl"));
        if (!copyAsCpDoes(QFile::encodeName(sessionPath()), to))
            return 1;
    } else if (operation == QLatin1String("prune")) {
        const auto result = QCoro::waitFor(orNone(SessionFiles::pruneCurrentSession(kProject)));
        if (!result)
            return 1;
        figures[0] = result->signaturesRemoved;
        figures[1] = result->dedupedFields;
        figures[2] = result->bytesBefore;
        figures[3] = result->bytesAfter;
    } else {
        const auto result = QCoro::waitFor(orNone(SessionFiles::stubCurrentSession(50 * 1024, kProject)));
        if (!result)
            return 1;
        figures[0] = result->stubbed;
        figures[2] = result->bytesBefore;
        figures[3] = result->bytesAfter;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // The copy goes after the clock stopped, as the original goes after a prune.
    QFile::remove(home + QStringLiteral("/copy.jsonl"));
    std::printf("%.6f %lld %lld %lld %lld %lld\n", seconds, peakKiB() - before, figures[0], figures[1], figures[2],
                figures[3]);
    return 0;
}

// What inChild reads back from the child's line. The meaning of figures depends on the operation:
// signatures, edit fields, bytes before and bytes after for prune; stubbed lines, 0 and the same
// two sizes for stub; all 0 for copy.
struct ChildRun
{
    double seconds = 0;
    qint64 peakKiB = 0;
    qint64 figures[4] = {};
};

// Runs one operation in a fresh process, so that its peak memory is its own.
ChildRun inChild(const QString &operation, const QString &home)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), operation, home});
    child.waitForFinished(-1); // a benchmark has nothing else to serve
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    // A child that never started or crashed early leaves empty output, which splits into one empty
    // part, so the count catches it even if the exit code reads 0.
    if (child.exitCode() != 0 || parts.size() != 6) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(operation), child.readAllStandardError().constData());
        std::exit(1);
    }
    ChildRun run;
    run.seconds = parts[0].toDouble();
    run.peakKiB = parts[1].toLongLong();
    for (int i = 0; i < 4; ++i)
        run.figures[i] = parts[2 + i].toLongLong();
    return run;
}

// A fresh copy of from at to, on disk, so that writing it out does not fall
// into the run that follows.
void copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(from));
        std::exit(1);
    }
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Removes the backups a run left beside the session file.
void removeBackups(const QString &session)
{
    const QFileInfo info(session);
    const QStringList backups = info.dir().entryList({info.fileName() + QStringLiteral(".bak.*")}, QDir::Files);
    for (const QString &backup : backups)
        QFile::remove(info.dir().filePath(backup));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Pairs
{
    double copySeconds = 0; // medians
    double seconds = 0;
    double ratio = 0; // the median of the pairs' ratios
    ChildRun last;    // the figures of a run, with the largest peak of all
};

// pairs times a copy (A), then operation (B), each on a fresh copy of pristine.
Pairs sideBySide(const QString &operation, int pairs, const QString &home, const QString &pristine,
                 const QString &session)
{
    std::vector<double> copies;
    std::vector<double> runs;
    std::vector<double> ratios;
    Pairs result;
    for (int i = 0; i < pairs; ++i) {
        copyFile(pristine, session);
        const ChildRun copy = inChild(QStringLiteral("copy"), home);
        copyFile(pristine, session);
        const ChildRun run = inChild(operation, home);
        removeBackups(session);
        copies.push_back(copy.seconds);
        runs.push_back(run.seconds);
        ratios.push_back(run.seconds / copy.seconds);
        const qint64 peak = std::max(result.last.peakKiB, run.peakKiB);
        result.last = run;
        result.last.peakKiB = peak;
    }
    result.copySeconds = median(copies);
    result.seconds = median(runs);
    result.ratio = median(ratios);
    return result;
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return "?";
    return hash.result().toHex().left(16);
}

void printPairs(const char *what, const Pairs &pairs, double mb, const char *target)
{
    std::printf("  %-13s %6.3f s  %5.0f MB/s  peak +%6.1f MiB   cp + sync %6.3f s   ratio %.2f  (%s)\n", what,
                pairs.seconds, mb / pairs.seconds, double(pairs.last.peakKiB) / 1024, pairs.copySeconds, pairs.ratio,
                target);
}

// Prune and stub of pristine, side by side with copies; with the hash of what they write.
void measureFile(const char *title, const QString &pristine, int pairs, const QString &home, const QString &session,
                 const char *pruneTarget, const char *stubTarget)
{
    const double mb = double(QFileInfo(pristine).size()) / 1e6;
    std::printf("%s\n", title);
    const Pairs prune = sideBySide(QStringLiteral("prune"), pairs, home, pristine, session);
    const QByteArray pruned = sha256Of(session);
    printPairs("prune", prune, mb, pruneTarget);
    std::printf("  %13s %lld signatures, %lld edit fields, %.1f -> %.1f MB\n", "", prune.last.figures[0],
                prune.last.figures[1], double(prune.last.figures[2]) / 1e6, double(prune.last.figures[3]) / 1e6);
    const Pairs stub = sideBySide(QStringLiteral("stub"), pairs, home, pristine, session);
    const QByteArray stubbed = sha256Of(session);
    printPairs("stub (50 KB)", stub, mb, stubTarget);
    std::printf("  %13s %lld lines stubbed, %.1f -> %.1f MB\n", "", stub.last.figures[0],
                double(stub.last.figures[2]) / 1e6, double(stub.last.figures[3]) / 1e6);
    std::printf("  %13s SHA-256 of what they wrote: prune %s, stub %s\n", "", pruned.constData(), stubbed.constData());
}

// A session file of about bytes, written by the generator.
SessionFileGenerator::Stats writeSession(const QString &path, qint64 bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return SessionFileGenerator(20260210).write(out, bytes);
}

void printStats(const SessionFileGenerator::Stats &stats, double seconds)
{
    std::printf("session file: %.1f MB, %lld lines, %lld images (%.1f MB base64), %lld thinking blocks, %lld edits, "
                "%lld non-JSON lines, longest line %.0f KiB (generated in %.2f s)\n",
                double(stats.bytes) / 1e6, stats.lines, stats.images, double(stats.imageBytes) / 1e6,
                stats.thinkingBlocks, stats.edits, stats.nonJsonLines, double(stats.largestLine) / 1024, seconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    const QStringList args = app.arguments();
    const int pairs = std::max(5, intOption(args, "--pairs", 7));
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const QString folder = SessionFiles::sessionFolder(kProject);
    QDir().mkpath(folder);
    const QString session = sessionPath();
    const QString pristine = home.filePath(QStringLiteral("pristine.jsonl"));
    std::printf("(each figure the median of %d pairs, side by side; prune and stub include the backup, the sync to disk "
                "and the rename)\n",
                pairs);

    // ---- the 100 MB file
    QElapsedTimer timer;
    timer.start();
    const SessionFileGenerator::Stats stats = writeSession(pristine, kSessionBytes);
    printStats(stats, double(timer.nsecsElapsed()) / 1e9);
    measureFile("100 MB file:", pristine, pairs, home.path(), session, "target at most 1.1", "no target");

    // ---- one line of 64 MiB between a few ordinary ones
    {
        QFile out(pristine);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        SessionFileGenerator generator(64);
        const std::string line = generator.longToolResult(size_t(62 * kMiB));
        out.write(generator.smallSession());
        out.write(line.data(), qint64(line.size()));
        out.write("\n");
        out.write(generator.smallSession());
        out.close();
        char title[160];
        std::snprintf(title, sizeof title, "file with a line of %.1f MiB (a command's output), %.1f MB in all:",
                      double(line.size()) / kMiB, double(QFileInfo(pristine).size()) / 1e6);
        measureFile(title, pristine, pairs, home.path(), session, "target at most 1.5", "target at most 1.5");
    }

    if (args.contains(QStringLiteral("--large"))) {
        timer.restart();
        const SessionFileGenerator::Stats large = writeSession(pristine, 10 * kSessionBytes);
        printStats(large, double(timer.nsecsElapsed()) / 1e9);
        measureFile("1 GB file:", pristine, pairs, home.path(), session, "target at most 1.1", "no target");
    }
    QFile::remove(pristine);

    // ---- the session list
    const QString listProject = QStringLiteral("/home/dev/many");
    const QString listFolder = SessionFiles::sessionFolder(listProject);
    QDir().mkpath(listFolder);
    SessionFileGenerator small(7);
    qint64 listBytes = 0;
    for (int i = 0; i < kListedSessions; ++i) {
        QFile file(listFolder + QStringLiteral("/session-%1.jsonl").arg(i, 4, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        listBytes += file.write(small.smallSession());
    }
    std::vector<double> times;
    qsizetype listed = 0;
    for (int round = 0; round < 7; ++round) {
        timer.restart();
        listed = QCoro::waitFor(SessionFiles::listSessions(listProject)).size();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("listSessions: %lld files (%.1f MB): median %.1f ms, best %.1f ms, %lld listed (target < 100 ms)\n",
                qint64(kListedSessions), double(listBytes) / 1e6, times[times.size() / 2], times.front(), qint64(listed));
    return 0;
}
