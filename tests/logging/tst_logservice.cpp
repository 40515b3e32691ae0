#include "logging/LogService.h"
#include "support/AsyncTest.h"
#include "support/FileContent.h"
#include "support/TestHome.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>


namespace {

constexpr qint64 limit = LogService::maxFileSize;

bool run(QCoro::Task<> task)
{
    return AsyncTest::succeeds(std::move(task));
}

// The file's lines; the final line feed ends the last line rather than starting an empty one.
QList<QByteArray> linesOf(const QString &path)
{
    QByteArray content = readAll(path);
    if (content.endsWith('\n'))
        content.chop(1);
    return content.split('\n');
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

void writeFileOfSize(const QString &path, qint64 size)
{
    QByteArray content(size, 'x');
    // Real log files are lines; keep the last byte a line feed so the banner's empty line shows.
    if (size > 0)
        content[size - 1] = '\n';
    writeFile(path, content);
}

const QRegularExpression timestampPattern(QStringLiteral(
    R"(^\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:\d{3})?)\])"));

// Replaces the leading time stamp of a line with "TS" so lines compare as text.
QString withoutTimestamp(const QByteArray &line)
{
    QString text = QString::fromUtf8(line);
    const auto match = timestampPattern.match(text);
    if (!match.hasMatch())
        return text;
    return QStringLiteral("[TS]") + text.mid(match.capturedLength());
}

QString timestampOf(const QByteArray &line)
{
    return timestampPattern.match(QString::fromUtf8(line)).captured(1);
}

QString entry(const QString &level, const QString &source, const QString &text)
{
    return QStringLiteral("[TS] ") + level + QLatin1Char(' ') + source.leftJustified(12) + QLatin1Char(' ') + text;
}

QString separator()
{
    return QString(60, QLatin1Char('='));
}

QStringList bannerFor(const QString &logPath)
{
    return {QString(), separator(), entry(QStringLiteral("INFO "), QStringLiteral("App"), QStringLiteral("Pendrel Vost started")),
            entry(QStringLiteral("INFO "), QStringLiteral("App"), QStringLiteral("Platform: linux")),
            entry(QStringLiteral("INFO "), QStringLiteral("App"), QStringLiteral("Log file: ") + logPath)};
}

QStringList comparable(const QList<QByteArray> &lines)
{
    QStringList out;
    for (const QByteArray &line : lines)
        out << withoutTimestamp(line);
    return out;
}

} // namespace

class TestLogService : public QObject
{
    Q_OBJECT

private slots:
    void entryLayout_data();
    void entryLayout();
    void exceptionWritesTwoEntries();
    void timestampForm_data();
    void timestampForm();
    void firstLogBeforeInitWritesBannerFirst();
    void initTwiceWritesOneBanner();
    void logFolder_data();
    void logFolder();
    void rotationAtStart_data();
    void rotationAtStart();
    void rotationAfterCompleteEntry();
    void rotationShiftsOlderFiles_data();
    void rotationShiftsOlderFiles();
    void lostFolderLosesLinesOnly();
    void lineGoesToTheFileAtThePath_data();
    void lineGoesToTheFileAtThePath();
    void uncreatableFolderFailsInit();
};

void TestLogService::entryLayout_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("expected");

    const QString cont = QStringLiteral("[TS]") + QString(20, QLatin1Char(' '));
    QTest::newRow("one line") << int(LogLevel::info) << "Bot" << "hello"
                              << QStringList{QStringLiteral("[TS] INFO  Bot          hello")};
    QTest::newRow("two lines share one time stamp")
        << int(LogLevel::info) << "Bot" << "first\nsecond"
        << QStringList{QStringLiteral("[TS] INFO  Bot          first"), cont + QStringLiteral("second")};
    QTest::newRow("empty message ends with the blank after the source")
        << int(LogLevel::warn) << "Claude" << ""
        << QStringList{QStringLiteral("[TS] WARN  Claude       ")};
    QTest::newRow("trailing line feed adds an empty continuation line")
        << int(LogLevel::error) << "Bot" << "oops\n"
        << QStringList{QStringLiteral("[TS] ERROR Bot          oops"), cont};
    QTest::newRow("carriage returns stay on their lines")
        << int(LogLevel::debug) << "App" << "a\r\nb\r\nc"
        << QStringList{QStringLiteral("[TS] DEBUG App          a\r"), cont + QStringLiteral("b\r"), cont + QStringLiteral("c")};
    QTest::newRow("tag of 13 characters is written whole")
        << int(LogLevel::info) << "ThirteenChars" << "x\ny"
        << QStringList{QStringLiteral("[TS] INFO  ThirteenChars x"), cont + QStringLiteral("y")};
    QTest::newRow("tag of exactly 12 characters")
        << int(LogLevel::info) << "TwelveChars!" << "x"
        << QStringList{QStringLiteral("[TS] INFO  TwelveChars! x")};
    QTest::newRow("non-ASCII text is written as UTF-8")
        << int(LogLevel::info) << "Bot" << "📖 Reading größe.txt"
        << QStringList{QStringLiteral("[TS] INFO  Bot          📖 Reading größe.txt")};
    QTest::newRow("terminal controls are escaped: escape sequences, bell, NUL, DEL, C1")
        << int(LogLevel::info) << "Bot"
        << QStringLiteral("rm \x1b[2J\x1b]0;owned\x07x") + QChar(0) + QStringLiteral("\x7f\u009b31m")
        << QStringList{QStringLiteral(R"([TS] INFO  Bot          rm \u001b[2J\u001b]0;owned\u0007x\u0000\u007f\u009b31m)")};
    QTest::newRow("marks that reorder or break text are escaped")
        << int(LogLevel::info) << "Bot" << QStringLiteral("invoice\u202Efdp.exe \u2066a\u2069 \u200Fb\u2028c")
        << QStringList{QStringLiteral(R"([TS] INFO  Bot          invoice\u202efdp.exe \u2066a\u2069 \u200fb\u2028c)")};
    QTest::newRow("a carriage return that ends no line is escaped")
        << int(LogLevel::info) << "Bot" << "50%\rdone\r\nlast\r"
        << QStringList{QStringLiteral(R"([TS] INFO  Bot          50%\u000ddone)") + QLatin1Char('\r'),
                       cont + QStringLiteral(R"(last\u000d)")};
    QTest::newRow("tabs, accents, emoji sequences and backslashes stay")
        << int(LogLevel::info) << "Bot" << QStringLiteral("a\tb e\u0301 👩\u200D💻 🇩🇪 C:\\x\\u0041")
        << QStringList{QStringLiteral("[TS] INFO  Bot          a\tb e\u0301 👩\u200D💻 🇩🇪 C:\\x\\u0041")};
    QTest::newRow("the source tag too")
        << int(LogLevel::info) << "B\x1bot" << "x"
        << QStringList{QStringLiteral(R"([TS] INFO  B\u001bot    x)")};
}

void TestLogService::entryLayout()
{
    QFETCH(int, level);
    QFETCH(QString, source);
    QFETCH(QString, message);
    QFETCH(QStringList, expected);

    TestHome home;
    LogService log;
    QVERIFY(run(log.init()));
    const int before = linesOf(log.logPath()).size();
    QVERIFY(run(log.log(LogLevel(level), source, message)));

    const QList<QByteArray> lines = linesOf(log.logPath()).mid(before);
    QCOMPARE(comparable(lines), expected);
    const QString stamp = timestampOf(lines.first());
    QVERIFY(!stamp.isEmpty());
    for (const QByteArray &line : lines)
        QCOMPARE(timestampOf(line), stamp);
    QVERIFY(readAll(log.logPath()).endsWith('\n'));
}

void TestLogService::exceptionWritesTwoEntries()
{
    TestHome home;
    LogService log;
    QVERIFY(run(log.init()));
    const int before = linesOf(log.logPath()).size();
    QVERIFY(run(log.exception(QStringLiteral("boom"), QStringLiteral("#0 main\n#1 start"))));

    const QString cont = QStringLiteral("[TS]") + QString(20, QLatin1Char(' '));
    QCOMPARE(comparable(linesOf(log.logPath()).mid(before)),
             (QStringList{QStringLiteral("[TS] ERROR Bot          Exception: boom"),
                          QStringLiteral("[TS] ERROR Bot          Stack trace:"), cont + QStringLiteral("#0 main"),
                          cont + QStringLiteral("#1 start")}));
}

void TestLogService::timestampForm_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("expected");

    const QDateTime morning(QDate(2025, 3, 7), QTime(9, 15, 2, 481));
    QTest::newRow("with microseconds") << morning << 263 << "2025-03-07T09:15:02.481263";
    QTest::newRow("zero microseconds are left out") << morning << 0 << "2025-03-07T09:15:02.481";
    QTest::newRow("microseconds below 100 keep their zeros") << morning << 7 << "2025-03-07T09:15:02.481007";
    QTest::newRow("year below 1000 has four digits")
        << QDateTime(QDate(987, 1, 2), QTime(3, 4, 5, 6)) << 0 << "0987-01-02T03:04:05.006";
    QTest::newRow("year above 9999 has a sign and six digits")
        << QDateTime(QDate(12345, 12, 31), QTime(23, 59, 59, 999)) << 1 << "+012345-12-31T23:59:59.999001";
    QTest::newRow("year before the common era has a sign and six digits")
        << QDateTime(QDate(-44, 3, 15), QTime(12, 0, 0, 0)) << 0 << "-000044-03-15T12:00:00.000";
}

void TestLogService::timestampForm()
{
    QFETCH(QDateTime, time);
    QFETCH(int, micros);
    QFETCH(QString, expected);
    QCOMPARE(LogService::formatTimestamp(time, micros), expected);
}

void TestLogService::firstLogBeforeInitWritesBannerFirst()
{
    TestHome home;
    LogService log;
    QVERIFY(!log.isInitialized());
    QVERIFY(run(log.warn(QStringLiteral("Bot"), QStringLiteral("first words"))));

    QVERIFY(log.isInitialized());
    const QString path = home.filePath(QStringLiteral(".pendrel-vost/logs/pendrel-vost.log"));
    QCOMPARE(log.logPath(), path);
    QCOMPARE(comparable(linesOf(path)),
             bannerFor(path) << entry(QStringLiteral("WARN "), QStringLiteral("Bot"), QStringLiteral("first words")));
}

void TestLogService::initTwiceWritesOneBanner()
{
    TestHome home;
    const QString path = home.filePath(QStringLiteral(".pendrel-vost/logs/pendrel-vost.log"));
    writeFile(path, "earlier run\n");
    LogService log;
    QVERIFY(run(log.init()));
    QVERIFY(run(log.init()));

    // An earlier run's file is appended to: the banner's empty line separates the runs.
    QCOMPARE(comparable(linesOf(path)), QStringList{QStringLiteral("earlier run")} << bannerFor(path));
}

void TestLogService::logFolder_data()
{
    QTest::addColumn<bool>("setHome");
    QTest::addColumn<bool>("setUserProfile");
    QTest::addColumn<QString>("expectedBase"); // "home", "profile" or "" for the working folder

    QTest::newRow("HOME wins over USERPROFILE") << true << true << "home";
    QTest::newRow("USERPROFILE when HOME is unset") << false << true << "profile";
    QTest::newRow("working folder when neither is set") << false << false << "";
}

void TestLogService::logFolder()
{
    QFETCH(bool, setHome);
    QFETCH(bool, setUserProfile);
    QFETCH(QString, expectedBase);

    TestHome home; // restores HOME and USERPROFILE when the test ends
    QTemporaryDir profile;
    QTemporaryDir workingDir;
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workingDir.path()));
    const auto restoreCwd = qScopeGuard([&] { QDir::setCurrent(oldCwd); });
    if (!setHome)
        qunsetenv("HOME");
    if (setUserProfile)
        qputenv("USERPROFILE", profile.path().toUtf8());

    LogService log;
    QVERIFY(run(log.info(QStringLiteral("Bot"), QStringLiteral("where am I"))));

    const QString relative = QStringLiteral(".pendrel-vost/logs/pendrel-vost.log");
    QString expectedPath;
    if (expectedBase == QLatin1String("home"))
        expectedPath = home.path() + QLatin1Char('/') + relative;
    else if (expectedBase == QLatin1String("profile"))
        expectedPath = profile.path() + QLatin1Char('/') + relative;
    else
        expectedPath = relative;
    QCOMPARE(log.logPath(), expectedPath);
    const QString onDisk = expectedBase.isEmpty() ? workingDir.filePath(relative) : expectedPath;
    QVERIFY2(QFile::exists(onDisk), qPrintable(onDisk));
    QVERIFY(linesOf(onDisk).last().endsWith("where am I"));
    // It quotes prompts: only its owner may read it.
    QCOMPARE(TestHome::modeOf(onDisk), 0600);
    QCOMPARE(TestHome::modeOf(QFileInfo(onDisk).path()), 0700);
}

void TestLogService::rotationAtStart_data()
{
    QTest::addColumn<qint64>("startSize");
    QTest::addColumn<bool>("rotatedBeforeBanner");

    QTest::newRow("one byte below the limit is kept") << limit - 1 << false;
    QTest::newRow("exactly the limit is rotated") << limit << true;
    QTest::newRow("over the limit is rotated") << limit + 5000 << true;
}

void TestLogService::rotationAtStart()
{
    QFETCH(qint64, startSize);
    QFETCH(bool, rotatedBeforeBanner);

    TestHome home;
    const QString path = home.filePath(QStringLiteral(".pendrel-vost/logs/pendrel-vost.log"));
    writeFileOfSize(path, startSize);
    LogService log;
    QVERIFY(run(log.init()));

    const QStringList banner = bannerFor(path);
    const QString rotated = entry(QStringLiteral("INFO "), QStringLiteral("App"), QStringLiteral("Log rotated"));
    if (rotatedBeforeBanner) {
        // The old file moves away untouched and the new one starts with the notice, then the banner.
        QCOMPARE(QFileInfo(path + QStringLiteral(".1")).size(), startSize);
        QCOMPARE(comparable(linesOf(path)), QStringList{rotated} << banner);
    } else {
        // The banner still goes to the old file; its first entry pushes it over the limit,
        // so the rotation happens after that entry.
        const QByteArray old = readAll(path + QStringLiteral(".1"));
        QCOMPARE(old.size() > startSize, true);
        QCOMPARE(comparable(old.mid(startSize).chopped(1).split('\n')), banner.mid(0, 3));
        QCOMPARE(comparable(linesOf(path)), QStringList{rotated} << banner.mid(3));
    }
    QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
}

void TestLogService::rotationAfterCompleteEntry()
{
    TestHome home;
    LogService log;
    QVERIFY(run(log.init()));
    const QString path = log.logPath();
    // Something else filled the file meanwhile: nothing happens until the next entry ends.
    writeFileOfSize(path, limit);
    QVERIFY(!QFile::exists(path + QStringLiteral(".1")));

    QVERIFY(run(log.info(QStringLiteral("Bot"), QStringLiteral("last of the old\nfile"))));

    const QList<QByteArray> old = linesOf(path + QStringLiteral(".1"));
    QCOMPARE(comparable(old.mid(old.size() - 2)),
             (QStringList{entry(QStringLiteral("INFO "), QStringLiteral("Bot"), QStringLiteral("last of the old")),
                          QStringLiteral("[TS]") + QString(20, QLatin1Char(' ')) + QStringLiteral("file")}));
    QCOMPARE(comparable(linesOf(path)),
             QStringList{entry(QStringLiteral("INFO "), QStringLiteral("App"), QStringLiteral("Log rotated"))});

    // The new file keeps taking entries.
    QVERIFY(run(log.info(QStringLiteral("Bot"), QStringLiteral("next"))));
    QCOMPARE(linesOf(path).size(), 2);
    QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
}

void TestLogService::rotationShiftsOlderFiles_data()
{
    QTest::addColumn<QStringList>("present");  // suffixes that exist before, content = "was " + suffix
    QTest::addColumn<QStringList>("expected"); // suffix=content after the rotation ("" = missing)

    QTest::newRow("all four older files: the oldest is deleted")
        << QStringList{"1", "2", "3", "4"} << QStringList{"1=current", "2=was 1", "3=was 2", "4=was 3"};
    QTest::newRow(".1 missing: .2 moves to .3, nothing to .2")
        << QStringList{"2"} << QStringList{"1=current", "2=", "3=was 2", "4="};
    QTest::newRow("gap at .3: only the files present move")
        << QStringList{"1", "2", "4"} << QStringList{"1=current", "2=was 1", "3=was 2", "4="};
    QTest::newRow("no older files") << QStringList{} << QStringList{"1=current", "2=", "3=", "4="};
}

void TestLogService::rotationShiftsOlderFiles()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, expected);

    TestHome home;
    LogService log;
    QVERIFY(run(log.init()));
    const QString path = log.logPath();
    for (const QString &suffix : present)
        writeFile(path + QLatin1Char('.') + suffix, "was " + suffix.toUtf8() + '\n');
    QByteArray current = readAll(path);
    current += QByteArray(limit - current.size(), 'x');
    writeFile(path, current);

    QVERIFY(run(log.info(QStringLiteral("Bot"), QStringLiteral("tipping point"))));

    for (const QString &row : expected) {
        const QString suffix = row.section(QLatin1Char('='), 0, 0);
        const QString content = row.section(QLatin1Char('='), 1);
        const QString file = path + QLatin1Char('.') + suffix;
        if (content.isEmpty()) {
            QVERIFY2(!QFile::exists(file), qPrintable(file));
        } else if (content == QLatin1String("current")) {
            QVERIFY(readAll(file).startsWith(current));
            QVERIFY(readAll(file).endsWith("tipping point\n"));
        } else {
            QCOMPARE(readAll(file), content.toUtf8() + '\n');
        }
    }
    QVERIFY(!QFile::exists(path + QStringLiteral(".5")));
    QCOMPARE(comparable(linesOf(path)),
             QStringList{entry(QStringLiteral("INFO "), QStringLiteral("App"), QStringLiteral("Log rotated"))});
}

void TestLogService::lostFolderLosesLinesOnly()
{
    TestHome home;
    LogService log;
    QVERIFY(run(log.init()));
    QVERIFY(QDir(home.filePath(QStringLiteral(".pendrel-vost"))).removeRecursively());

    // The failed append is reported on standard output only; the caller goes on.
    QVERIFY(run(log.info(QStringLiteral("Bot"), QStringLiteral("lost"))));
    QVERIFY(!QFile::exists(log.logPath()));

    QVERIFY(QDir().mkpath(QFileInfo(log.logPath()).absolutePath()));
    QVERIFY(run(log.info(QStringLiteral("Bot"), QStringLiteral("back again"))));
    QCOMPARE(comparable(linesOf(log.logPath())),
             QStringList{entry(QStringLiteral("INFO "), QStringLiteral("Bot"), QStringLiteral("back again"))});
}

void TestLogService::lineGoesToTheFileAtThePath_data()
{
    QTest::addColumn<QString>("change"); // what happens to the file between two entries
    QTest::addColumn<QStringList>("before"); // what the path holds before the next entry
    QTest::newRow("removed") << "remove" << QStringList{};
    QTest::newRow("moved away") << "move" << QStringList{};
    QTest::newRow("replaced by another file") << "replace" << QStringList{QStringLiteral("someone else's")};
    QTest::newRow("emptied in place") << "truncate" << QStringList{};
    QTest::newRow("left alone") << "" << QStringList{};
}

void TestLogService::lineGoesToTheFileAtThePath()
{
    // The file stays open between entries; whatever became of it, the next
    // entry goes to the file the path names now, never to one moved away.
    QFETCH(QString, change);
    QFETCH(QStringList, before);
    TestHome home;
    LogService log;
    QVERIFY(run(log.info(QStringLiteral("Bot"), QStringLiteral("first"))));
    const QString path = log.logPath();
    const QString moved = path + QStringLiteral(".moved");
    const QByteArray written = readAll(path);
    if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("move")) {
        QVERIFY(QFile::rename(path, moved));
    } else if (change == QLatin1String("replace")) {
        writeFile(moved, "someone else's\n");
        QVERIFY(::rename(QFile::encodeName(moved).constData(), QFile::encodeName(path).constData()) == 0);
    } else if (change == QLatin1String("truncate")) {
        writeFile(path, QByteArray());
    }

    QVERIFY(run(log.info(QStringLiteral("Bot"), QStringLiteral("second"))));
    QVERIFY(run(log.info(QStringLiteral("Bot"), QStringLiteral("third"))));
    const QStringList next{entry(QStringLiteral("INFO "), QStringLiteral("Bot"), QStringLiteral("second")),
                           entry(QStringLiteral("INFO "), QStringLiteral("Bot"), QStringLiteral("third"))};
    if (change.isEmpty())
        QCOMPARE(comparable(linesOf(path)).mid(bannerFor(path).size() + 1), next);
    else
        QCOMPARE(comparable(linesOf(path)), before + next);
    if (change == QLatin1String("move"))
        QCOMPARE(readAll(moved), written);
    // A file the log made itself is its owner's only.
    if (change != QLatin1String("replace"))
        QCOMPARE(TestHome::modeOf(path), 0600);
}

void TestLogService::uncreatableFolderFailsInit()
{
    TestHome home;
    // A regular file where the log folder's parent should be: even root cannot create the folder.
    home.writeFile(QStringLiteral(".pendrel-vost"), "not a folder");
    LogService log;
    QVERIFY(!run(log.info(QStringLiteral("Bot"), QStringLiteral("nowhere to go"))));
    QVERIFY(!log.isInitialized());
}

QTEST_GUILESS_MAIN(TestLogService)
#include "tst_logservice.moc"
