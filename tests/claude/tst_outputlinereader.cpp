#include "claude/OutputLineReader.h"

#include <QTest>

class TestOutputLineReader : public QObject
{
    Q_OBJECT
private slots:
    void splitsAndDecodes_data();
    void splitsAndDecodes();
    void linesComeOutWithTheChunkThatEndsThem();
    void oneLineOfSeveralMegabytes();
};

using Chunks = QList<QByteArray>;

void TestOutputLineReader::splitsAndDecodes_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<QStringList>("lines");

    const QString euro = QString::fromUtf8("\xe2\x82\xac");
    const QString grin = QString::fromUtf8("\xf0\x9f\x98\x80");
    // Each byte of a broken sequence becomes one U+FFFD.
    const QString replacement(QChar(0xFFFD));

    QTest::newRow("LF") << Chunks{"a\nb\n"} << QStringList{"a", "b"};
    QTest::newRow("CRLF") << Chunks{"a\r\nb\r\n"} << QStringList{"a", "b"};
    QTest::newRow("CR alone") << Chunks{"a\rb\r"} << QStringList{"a", "b"};
    QTest::newRow("CR at a chunk end, LF in the next") << Chunks{"a\r", "\nb\n"} << QStringList{"a", "b"};
    QTest::newRow("CR at a chunk end, text in the next") << Chunks{"a\r", "b\n"} << QStringList{"a", "b"};
    QTest::newRow("two CRs are two breaks") << Chunks{"a\r\rb"} << QStringList{"a", "", "b"};
    QTest::newRow("LF then CR are two breaks") << Chunks{"a\n\rb"} << QStringList{"a", "", "b"};
    QTest::newRow("empty lines are kept") << Chunks{"\n\n"} << QStringList{"", ""};
    QTest::newRow("unterminated tail is flushed") << Chunks{"a\nb"} << QStringList{"a", "b"};
    QTest::newRow("no output") << Chunks{} << QStringList{};
    QTest::newRow("line spread over chunks") << Chunks{"ab", "cd", "", "e\n"} << QStringList{"abcde"};
    QTest::newRow("3-byte character split 1|2") << Chunks{"\xe2", "\x82\xac\n"} << QStringList{euro};
    QTest::newRow("3-byte character split 2|1") << Chunks{"x\xe2\x82", "\xac\n"} << QStringList{"x" + euro};
    QTest::newRow("4-byte character one byte a chunk")
        << Chunks{"\xf0", "\x9f", "\x98", "\x80", "!\n"} << QStringList{grin + "!"};
    QTest::newRow("split character followed by CRLF split")
        << Chunks{"\xe2\x82", "\xac\r", "\n"} << QStringList{euro};
    QTest::newRow("cut-off character before a line break keeps the break")
        << Chunks{"a\xe2\x82", "\nb\n"} << QStringList{"a" + replacement + replacement, "b"};
    QTest::newRow("cut-off character at the end of output")
        << Chunks{"a\xe2\x82"} << QStringList{"a" + replacement + replacement};
    QTest::newRow("invalid byte inside a line") << Chunks{"a\xff" "b\n"} << QStringList{"a" + replacement + "b"};

    const QString bom(QChar(0xFEFF));
    QTest::newRow("U+FEFF starting the output") << Chunks{"\xef\xbb\xbf" "a\n"} << QStringList{bom + "a"};
    QTest::newRow("U+FEFF twice starting a chunk")
        << Chunks{"a", "\xef\xbb\xbf\xef\xbb\xbf" "b\n"} << QStringList{"a" + bom + bom + "b"};
    QTest::newRow("U+FEFF split between chunks") << Chunks{"a\xef\xbb", "\xbf\n"} << QStringList{"a" + bom};
}

void TestOutputLineReader::splitsAndDecodes()
{
    QFETCH(Chunks, chunks);
    QFETCH(QStringList, lines);

    OutputLineReader reader;
    QStringList got;
    for (const QByteArray &chunk : chunks)
        got += reader.feed(chunk);
    got += reader.finish();
    QCOMPARE(got, lines);
}

void TestOutputLineReader::linesComeOutWithTheChunkThatEndsThem()
{
    OutputLineReader reader;
    QCOMPARE(reader.feed("first"), QStringList());
    QCOMPARE(reader.feed(" line\r"), QStringList{"first line"});
    // The LF that completes the CRLF adds no empty line.
    QCOMPARE(reader.feed("\nsecond\n"), QStringList{"second"});
    QCOMPARE(reader.finish(), QStringList());
}

void TestOutputLineReader::oneLineOfSeveralMegabytes()
{
    // Several megabytes of multi-byte text in chunks that cut characters apart.
    const QByteArray euro("\xe2\x82\xac");
    const QByteArray line = euro.repeated(2 * 1024 * 1024);
    OutputLineReader reader;
    QStringList got;
    for (qsizetype at = 0; at < line.size(); at += 4093)
        got += reader.feed(QByteArrayView(line).sliced(at, std::min<qsizetype>(4093, line.size() - at)));
    QVERIFY(got.isEmpty());
    got += reader.feed("\n");
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().size(), 2 * 1024 * 1024);
    QCOMPARE(got.first(), QString::fromUtf8(line));
}

QTEST_GUILESS_MAIN(TestOutputLineReader)
#include "tst_outputlinereader.moc"
