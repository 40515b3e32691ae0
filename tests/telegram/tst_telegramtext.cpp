#include "telegram/TelegramText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "😀" is one character but two UTF-16 units: a surrogate pair.
const QString grin = QStringLiteral("\U0001F600");

QString repeat(QChar c, qsizetype n)
{
    return QString(n, c);
}

} // namespace

class TestTelegramText : public QObject
{
    Q_OBJECT

private slots:
    void splitForTelegram_data();
    void splitForTelegram();
    void splitKeepsEveryPieceWhole();
    void stripWrappingAsterisks_data();
    void stripWrappingAsterisks();
    void extractImagePaths_data();
    void extractImagePaths();
    void truncate_data();
    void truncate();
    void formatAge_data();
    void formatAge();
    void redactToken_data();
    void redactToken();

private:
    QTemporaryDir _images;
};

void TestTelegramText::splitForTelegram_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("empty text is one empty piece") << QString() << QStringList{QString()};
    QTest::newRow("exactly 4000 is one piece") << repeat('a', 4000) << QStringList{repeat('a', 4000)};
    QTest::newRow("4001 without break: 4000 and 1")
        << repeat('a', 4001) << QStringList{repeat('a', 4000), QStringLiteral("a")};

    const QString nineThousand = repeat('a', 3990) + '\n' + repeat('b', 5009);
    QTest::newRow("9000 with line break at 3990")
        << nineThousand << QStringList{repeat('a', 3990), repeat('b', 4000), repeat('b', 1009)};

    QTest::newRow("line break preferred over later space")
        << repeat('a', 100) + '\n' + repeat('b', 100) + ' ' + repeat('c', 3850)
        << QStringList{repeat('a', 100), repeat('b', 100) + ' ' + repeat('c', 3850)};
    QTest::newRow("space when no line break")
        << repeat('a', 3000) + ' ' + repeat('b', 2000) << QStringList{repeat('a', 3000), repeat('b', 2000)};
    QTest::newRow("line break only at position 0 falls back to space")
        << '\n' + repeat('a', 2000) + ' ' + repeat('b', 2500)
        << QStringList{'\n' + repeat('a', 2000), repeat('b', 2500)};
    QTest::newRow("line break right at position 4000")
        << repeat('a', 4000) + '\n' + repeat('b', 10) << QStringList{repeat('a', 4000), repeat('b', 10)};

    QTest::newRow("leading white space of remainder trimmed")
        << repeat('a', 3000) + QStringLiteral("\n\t \u00A0\u2003\u3000") + repeat('b', 1500)
        << QStringList{repeat('a', 3000), repeat('b', 1500)};
    QTest::newRow("remainder of only white space dropped")
        << repeat('a', 4000) + QStringLiteral("\n\n  ") << QStringList{repeat('a', 4000)};

    QTest::newRow("surrogate pair at the hard cut moves it back")
        << repeat('a', 3999) + grin + repeat('b', 10)
        << QStringList{repeat('a', 3999), grin + repeat('b', 10)};
    QTest::newRow("surrogate pair ending at the cut stays")
        << repeat('a', 3998) + grin + repeat('b', 10) << QStringList{repeat('a', 3998) + grin, repeat('b', 10)};
}

void TestTelegramText::splitForTelegram()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QCOMPARE(TelegramText::splitForTelegram(text), pieces);
}

// A long answer made only of emoji and no spaces: every hard cut lands on a
// pair boundary in turn, and nothing may be lost or broken.
void TestTelegramText::splitKeepsEveryPieceWhole()
{
    QString text = QStringLiteral("x");
    for (int i = 0; i < 5000; ++i)
        text += grin;
    const QStringList pieces = TelegramText::splitForTelegram(text);
    QVERIFY(pieces.size() > 2);
    for (const QString &piece : pieces) {
        QVERIFY(piece.size() <= TelegramText::maxPieceLength);
        QVERIFY2(!piece.back().isHighSurrogate(), "piece ends in half a character");
        QVERIFY2(!piece.front().isLowSurrogate(), "piece starts with half a character");
    }
    QCOMPARE(pieces.join(QString()), text);
}

void TestTelegramText::stripWrappingAsterisks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");

    QTest::newRow("bold") << "**done**" << "done";
    QTest::newRow("emphasis") << "a *b* c" << "a b c";
    QTest::newRow("bold inside emphasis") << "***x***" << "x";
    QTest::newRow("several bold runs") << "**a** and **b**" << "a and b";
    QTest::newRow("quote marker") << "> quote" << "quote";
    QTest::newRow("quote markers on every line") << "intro\n> one\n>two\nnot > this" << "intro\none\ntwo\nnot > this";
    QTest::newRow("bold across line break untouched") << "**a\nb**" << "**a\nb**";
    QTest::newRow("emphasis across line break untouched") << "*a\nb*" << "*a\nb*";
    QTest::newRow("lone asterisks untouched") << "2 * 3 = 6" << "2 * 3 = 6";
    QTest::newRow("list bullets") << "* one\n* two" << "* one\n* two";
}

void TestTelegramText::stripWrappingAsterisks()
{
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    QCOMPARE(TelegramText::stripWrappingAsterisks(text), cleaned);
}

void TestTelegramText::extractImagePaths_data()
{
    QVERIFY(_images.isValid());
    const QString dir = _images.path();
    for (const char *name : {"shot.PNG", "a.png", "b.JpEg", "c.tiff", "d.webp", "note.txt"}) {
        QFile file(dir + '/' + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir).mkpath(QStringLiteral("folder.png")));

    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("existing upper-case extension")
        << "Saved it to " + dir + "/shot.PNG, have a look." << QStringList{dir + "/shot.PNG"};
    QTest::newRow("missing file") << "See " + dir + "/missing.png" << QStringList{};
    QTest::newRow("mixed-case extension") << dir + "/b.JpEg" << QStringList{dir + "/b.JpEg"};
    QTest::newRow("order of appearance and duplicates")
        << dir + "/c.tiff then " + dir + "/a.png and again " + dir + "/c.tiff"
        << QStringList{dir + "/c.tiff", dir + "/a.png", dir + "/c.tiff"};
    QTest::newRow("quoted path") << "open \"" + dir + "/d.webp\"" << QStringList{dir + "/d.webp"};
    QTest::newRow("path at end of line") << "first " + dir + "/a.png\nsecond" << QStringList{dir + "/a.png"};
    QTest::newRow("relative path ignored") << "shot.PNG and ./a.png" << QStringList{};
    QTest::newRow("other extension ignored") << dir + "/note.txt" << QStringList{};
    QTest::newRow("folder named like an image ignored") << dir + "/folder.png" << QStringList{};
    QTest::newRow("no paths") << "plain answer" << QStringList{};
}

void TestTelegramText::extractImagePaths()
{
    QFETCH(QString, text);
    QFETCH(QStringList, paths);
    QCOMPARE(TelegramText::extractImagePaths(text), paths);
}

void TestTelegramText::truncate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("result");

    QTest::newRow("shorter unchanged") << "abc" << 5 << "abc";
    QTest::newRow("equal unchanged") << "abcde" << 5 << "abcde";
    QTest::newRow("longer cut") << "abcdef" << 5 << "abcde...";
    QTest::newRow("empty") << "" << 0 << "";
    QTest::newRow("cut inside surrogate pair moves back") << "abcd" + grin + "e" << 5 << "abcd...";
    QTest::newRow("cut after surrogate pair kept") << "abc" + grin + "e" << 5 << "abc" + grin + "...";
}

void TestTelegramText::truncate()
{
    QFETCH(QString, text);
    QFETCH(int, maxLength);
    QFETCH(QString, result);
    QCOMPARE(TelegramText::truncate(text, maxLength), result);
}

void TestTelegramText::formatAge_data()
{
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("just now") << qint64(0) << "0m ago";
    QTest::newRow("59 seconds") << qint64(59) << "0m ago";
    QTest::newRow("59 minutes") << qint64(59 * 60 + 59) << "59m ago";
    QTest::newRow("60 minutes") << qint64(60 * 60) << "1h ago";
    QTest::newRow("23 hours 59 minutes") << qint64(23 * 3600 + 59 * 60) << "23h ago";
    QTest::newRow("24 hours") << qint64(24 * 3600) << "1d ago";
    QTest::newRow("47 hours") << qint64(47 * 3600) << "1d ago";
    QTest::newRow("10 days") << qint64(10 * 24 * 3600 + 5) << "10d ago";
    QTest::newRow("slightly in the future") << qint64(-90) << "0m ago";
}

void TestTelegramText::formatAge()
{
    QFETCH(qint64, ageSeconds);
    QFETCH(QString, text);
    const QDateTime now = QDateTime::currentDateTime();
    QCOMPARE(TelegramText::formatAge(now.addSecs(-ageSeconds), now), text);
}

void TestTelegramText::redactToken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("redacted");

    const QString token = QStringLiteral("123456:AA-b_c");
    QTest::newRow("plain, twice") << "GET /bot" + token + "/getMe; " + token << token
                                  << "GET /bot<bot-token>/getMe; <bot-token>";
    // A URL in an error text carries the colon percent-encoded, in either case.
    QTest::newRow("percent-encoded") << "url /bot123456%3AAA-b_c/x" << token << "url /bot<bot-token>/x";
    QTest::newRow("percent-encoded, lower case") << "url /bot123456%3aAA-b_c/x" << token << "url /bot<bot-token>/x";
    QTest::newRow("no token in the text") << "all fine" << token << "all fine";
    QTest::newRow("no token known") << "GET /bot/getMe" << QString() << "GET /bot/getMe";
}

void TestTelegramText::redactToken()
{
    QFETCH(QString, text);
    QFETCH(QString, token);
    QFETCH(QString, redacted);
    QCOMPARE(TelegramText::redactToken(text, token), redacted);
}

QTEST_GUILESS_MAIN(TestTelegramText)
#include "tst_telegramtext.moc"
