#include "claude/BufferedFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

class TestBufferedFileWriter : public QObject
{
    Q_OBJECT
private slots:
    void piecesAndRollBack_data();
    void piecesAndRollBack();
    void failedWriteIsKept();
};

// Steps: "b:text" bytes of its own, "m:from-to" a piece of memory, "f" a
// flush, "r:n" a roll back to position n.
void TestBufferedFileWriter::piecesAndRollBack_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("content");

    const QByteArray memory = QByteArray(200 * 1024, 'a') + QByteArray(200 * 1024, 'b');
    QTest::newRow("pieces that follow each other are joined")
        << QStringList{"m:0-10", "m:10-20", "b:!", "m:30-40", "f"} << memory.mid(0, 20) + "!" + memory.mid(30, 10);
    QTest::newRow("a long piece after gathered bytes")
        << QStringList{"b:head", "m:0-300000", "b:tail", "f"} << "head" + memory.left(300000) + "tail";
    QTest::newRow("back into the waiting piece")
        << QStringList{"b:x", "m:0-100", "r:51", "b:y", "f"} << "x" + memory.left(50) + "y";
    QTest::newRow("back into gathered bytes")
        << QStringList{"b:abcdef", "m:0-100", "r:3", "b:z", "f"} << QByteArray("abcz");
    QTest::newRow("back into what was written")
        << QStringList{"b:abc", "m:0-300000", "f", "r:1000", "m:399990-400000", "f"}
        << "abc" + memory.left(997) + memory.mid(399990, 10);
    QTest::newRow("back to the start") << QStringList{"m:0-300000", "b:x", "f", "r:0", "b:new", "f"} << QByteArray("new");
}

void TestBufferedFileWriter::piecesAndRollBack()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, content);
    const QByteArray memory = QByteArray(200 * 1024, 'a') + QByteArray(200 * 1024, 'b');

    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("out")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(fd >= 0);
    {
        BufferedFileWriter writer(fd);
        for (const QString &step : steps) {
            const QString arg = step.mid(2);
            if (step.startsWith(QLatin1String("b:"))) {
                writer.bytes().append(arg.toStdString());
            } else if (step.startsWith(QLatin1String("m:"))) {
                const qsizetype from = arg.section(QLatin1Char('-'), 0, 0).toLongLong();
                const qsizetype to = arg.section(QLatin1Char('-'), 1, 1).toLongLong();
                writer.append(memory.constData() + from, size_t(to - from));
            } else if (step == QLatin1String("f")) {
                QVERIFY(writer.flush());
            } else {
                writer.rollBack(arg.toLongLong());
                QCOMPARE(writer.position(), arg.toLongLong());
            }
        }
        QCOMPARE(writer.position(), content.size());
    }
    ::close(fd);
    QFile file(dir.filePath(QStringLiteral("out")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void TestBufferedFileWriter::failedWriteIsKept()
{
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.filePath(QStringLiteral("out"))).constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(fd >= 0);
    // Past the file size limit a write fails the way it does on a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit small = oldLimit;
    small.rlim_cur = 100 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QByteArray memory(300 * 1024, 'm');
    BufferedFileWriter writer(fd);
    writer.append(memory.constData(), size_t(memory.size()));
    const bool flushed = writer.flush();
    writer.bytes().append("more", 4);
    const bool again = writer.flush();
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);
    ::close(fd);

    QVERIFY(!flushed);
    QVERIFY(!again);
    QCOMPARE(writer.error(), EFBIG);
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("out"))).size(), qint64(small.rlim_cur));
}

QTEST_APPLESS_MAIN(TestBufferedFileWriter)
#include "tst_bufferedfilewriter.moc"
