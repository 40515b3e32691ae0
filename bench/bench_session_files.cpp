// Session files: prune and stub of a 100 MB session file (time, throughput,
// peak memory) and the session list over 1,000 files.
//
// Targets: prune at most 1.2 times the time of copying the same file and syncing
// the copy to disk (as `cp` then a flush would), measured side by side; stub at
// 200 MB/s or better; peak memory bounded by the longest line plus a constant
// (not by the file size); the list under 100 ms.

#include "SessionFileGenerator.h"

#include "claude/SessionFiles.h"

#include <QCoreApplication>
#include <QCoroTask>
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
    // Set before the first SessionFiles call, so that a folder derived from HOME lies in the
    // temporary home.
    qputenv("HOME", home.toUtf8());
    qint64 figures[4] = {};
    // The baseline is taken before any work, so that the printed peak leaves out what the process
    // and its libraries already occupied.
    const qint64 before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    if (operation == QLatin1String("copy")) {
        // What `cp` does, then a flush of the copy to disk.
        const QString from = SessionFiles::sessionFolder(kProject) + QStringLiteral("/55604662-cf2a-4331-851a-ec234028f8ca.jsonl");
        const QByteArray to = QFile::encodeName(home + QStringLiteral("/copy.jsonl"));
        const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY);
        const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0)
            return 1;
        std::vector<char> buffer(1 << 17);
        for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
            if (::write(out, buffer.data(), size_t(got)) != got)
                return 1;
        }
        if (::fsync(out) != 0)
            return 1;
        ::close(in);
        ::close(out);
        ::unlink(to.constData());
    } else if (operation == QLatin1String("prune")) {
        // waitFor spins an event loop until the task ends, so the QCoreApplication that main
        // creates first must exist.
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
        // figures[1] stays 0, as stub has no second count; the byte sizes keep the places they
        // have for prune.
        figures[0] = result->stubbed;
        figures[2] = result->bytesBefore;
        figures[3] = result->bytesAfter;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // inChild splits this line at single spaces and wants exactly six parts, so nothing else may
    // go to standard output. A copy prints four zeros: "0.250000 160 0 0 0 0" reads as 0.25 s, 160
    // KiB and no figures.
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

void copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(from));
        std::exit(1);
    }
}

// Three runs on fresh copies of pristine: the median time and the largest peak.
ChildRun repeated(const QString &operation, const QString &home, const QString &pristine, const QString &session)
{
    std::vector<ChildRun> runs;
    for (int i = 0; i < 3; ++i) {
        // prune and stub change the session file, so a second run without a new copy would measure
        // an already processed file.
        copyFile(pristine, session);
        runs.push_back(inChild(operation, home));
    }
    std::sort(runs.begin(), runs.end(), [](const ChildRun &a, const ChildRun &b) { return a.seconds < b.seconds; });
    // With times 0.9, 0.7 and 0.8 the sorted middle is 0.8; that run's figures are kept with its
    // time, while the peak is the largest of all three.
    ChildRun result = runs[1];
    for (const ChildRun &run : runs)
        result.peakKiB = std::max(result.peakKiB, run.peakKiB);
    return result;
}


} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child branch comes before any setup, so a child uses the home it is handed rather than
    // making its own. The four arguments are the program name, the flag, the operation and the
    // home.
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const QString folder = SessionFiles::sessionFolder(kProject);
    QDir().mkpath(folder);
    // The name must match the one in runChild's copy branch, which opens this very file.
    const QString session = folder + QStringLiteral("/55604662-cf2a-4331-851a-ec234028f8ca.jsonl");
    const QString pristine = home.filePath(QStringLiteral("pristine.jsonl"));

    // ---- the 100 MB file
    QElapsedTimer timer;
    timer.start();
    SessionFileGenerator::Stats stats;
    {
        // The block closes the file at its end, which flushes its buffer before the first copy is
        // made from it.
        QFile out(pristine);
        if (!out.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(pristine));
            return 1;
        }
        stats = SessionFileGenerator(20260210).write(out, kSessionBytes);
    }
    const double mb = double(stats.bytes) / 1e6;
    std::printf("session file: %.1f MB, %lld lines, %lld images (%.1f MB base64), %lld thinking blocks, %lld edits, "
                "%lld non-JSON lines, longest line %.0f KiB (generated in %.2f s)\n",
                mb, stats.lines, stats.images, double(stats.imageBytes) / 1e6, stats.thinkingBlocks, stats.edits,
                stats.nonJsonLines, double(stats.largestLine) / 1024, double(timer.nsecsElapsed()) / 1e9);

    const ChildRun copy = repeated(QStringLiteral("copy"), home.path(), pristine, session);
    std::printf("copy + sync:  %6.3f s  %5.0f MB/s  (cp of the file, then a flush of the copy to disk)\n", copy.seconds,
                mb / copy.seconds);

    const ChildRun prune = repeated(QStringLiteral("prune"), home.path(), pristine, session);
    std::printf("prune:        %6.3f s  %5.0f MB/s  peak +%.1f MiB  (%lld signatures, %lld edit fields, %.1f -> %.1f MB)\n",
                prune.seconds, mb / prune.seconds, double(prune.peakKiB) / 1024, prune.figures[0], prune.figures[1],
                double(prune.figures[2]) / 1e6, double(prune.figures[3]) / 1e6);
    std::printf("prune / (copy + sync): %.2f (target at most 1.2)\n", prune.seconds / copy.seconds);
    const ChildRun stub = repeated(QStringLiteral("stub"), home.path(), pristine, session);
    std::printf("stub (50 KB): %6.3f s  %5.0f MB/s  peak +%.1f MiB  (%lld lines stubbed, %.1f -> %.1f MB)\n", stub.seconds,
                mb / stub.seconds, double(stub.peakKiB) / 1024, stub.figures[0], double(stub.figures[2]) / 1e6,
                double(stub.figures[3]) / 1e6);
    std::printf("  (median of 3, each in a fresh process; prune and stub include the backup and the sync to disk)\n");

    // Peak memory follows the longest line, not the file: the same file with a 32 MiB line added.
    {
        // Appending changes pristine for good, so this comes after the three timed operations. The
        // pieces form one JSON line: the opening, 32 * 1,048,576 = 33,554,432 letters, then the
        // closing quote, two braces and the newline.
        QFile out(pristine);
        if (!out.open(QIODevice::Append))
            return 1;
        out.write(R"({"type":"user","toolUseResult":{"stdout":")");
        out.write(QByteArray(32 * kMiB, 'z'));
        out.write("\"}}\n");
    }
    copyFile(pristine, session);
    const ChildRun longLine = inChild(QStringLiteral("prune"), home.path());
    std::printf("prune with a 32 MiB line added: peak +%.1f MiB\n", double(longLine.peakKiB) / 1024);

    // ---- the session list
    const QString listProject = QStringLiteral("/home/dev/many");
    const QString listFolder = SessionFiles::sessionFolder(listProject);
    QDir().mkpath(listFolder);
    SessionFileGenerator small(7);
    qint64 listBytes = 0;
    for (int i = 0; i < kListedSessions; ++i) {
        // Padding to four digits gives session-0000 to session-0999, and each file is closed at
        // the end of its round, before the listing starts.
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
    // Sorted, the seven times have their median at index 7 / 2 = 3 and the best at the front, so
    // one slow first round does not decide the figure.
    std::sort(times.begin(), times.end());
    std::printf("listSessions: %lld files (%.1f MB): median %.1f ms, best %.1f ms, %lld listed (target < 100 ms)\n",
                qint64(kListedSessions), double(listBytes) / 1e6, times[times.size() / 2], times.front(), qint64(listed));
    return 0;
}
