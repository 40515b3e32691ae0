/*
 * Checks the BotTexts functions that read command arguments and build reply texts, without a bot,
 * a server or any files. Qt Test pairs a slot with the one of the same name ending in _data: the
 * latter fills a table, and the former runs once per row and fetches its cells. Expected replies
 * are spelled out in full, so a change of wording, line breaks or rounding in BotTexts has to be
 * made here too. The two rewrite reports are checked in a single slot without a table, on
 * hand-filled result structs.
 */
#include "telegram/BotTexts.h"

#include "claude/ClaudeSpawner.h"
#include "claude/SessionFiles.h"

#include <QTest>

// The formatters of the bot's replies and the readers of command arguments.
class TestBotTexts : public QObject
{
    Q_OBJECT

private slots:
    // Input without a positive whole number falls back to 50: zero, a negative number, a word, a
    // fraction, a bare command or no text at all.
    void stubThreshold_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<qint64>("kilobytes");

        QTest::newRow("a number") << std::optional<QString>(QStringLiteral("/stub 200")) << qint64(200);
        QTest::newRow("runs of white space") << std::optional<QString>(QStringLiteral("  /stub \t 7  ")) << qint64(7);
        QTest::newRow("addressed to the bot") << std::optional<QString>(QStringLiteral("/stub@my_bot 20")) << qint64(20);
        QTest::newRow("one") << std::optional<QString>(QStringLiteral("/stub 1")) << qint64(1);
        QTest::newRow("zero") << std::optional<QString>(QStringLiteral("/stub 0")) << qint64(50);
        QTest::newRow("negative") << std::optional<QString>(QStringLiteral("/stub -5")) << qint64(50);
        QTest::newRow("not a number") << std::optional<QString>(QStringLiteral("/stub abc")) << qint64(50);
        // The fraction is rejected as a whole. Reading only its leading digits would give 1, which
        // is a valid threshold, so the row would fail.
        QTest::newRow("not a whole number") << std::optional<QString>(QStringLiteral("/stub 1.5")) << qint64(50);
        QTest::newRow("alone") << std::optional<QString>(QStringLiteral("/stub")) << qint64(50);
        // A default-constructed optional stands for a message without text, which must behave like
        // the bare command and not be dereferenced.
        QTest::newRow("no text") << std::optional<QString>() << qint64(50);
    }

    void stubThreshold()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(qint64, kilobytes);
        QCOMPARE(BotTexts::stubThresholdKb(text), kilobytes);
    }

    void sessionArgument_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QString>("argument");

        QTest::newRow("clear") << std::optional<QString>(QStringLiteral("/session clear")) << "clear";
        QTest::newRow("case kept") << std::optional<QString>(QStringLiteral("/session Clear")) << "Clear";
        QTest::newRow("trimmed") << std::optional<QString>(QStringLiteral("/session  clear ")) << "clear";
        // Only the ends are trimmed. The two spaces between a and b survive, so the argument is
        // not split into words and joined again.
        QTest::newRow("inner spaces kept") << std::optional<QString>(QStringLiteral("/session a  b")) << "a  b";
        QTest::newRow("none") << std::optional<QString>(QStringLiteral("/session")) << "";
        QTest::newRow("no text") << std::optional<QString>() << "";
    }

    void sessionArgument()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(QString, argument);
        QCOMPARE(BotTexts::sessionArgument(text), argument);
    }

    void extension_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("extension");

        QTest::newRow("lower case") << "notes.md" << ".md";
        QTest::newRow("upper case") << "REPORT.PDF" << ".pdf";
        QTest::newRow("last dot counts") << "archive.tar.gz" << ".gz";
        QTest::newRow("no dot") << "Makefile" << "";
        QTest::newRow("only a leading dot") << ".env" << "";
        // The only dot lies before the slash, so a plain search for the last dot would wrongly
        // give ".v2/README".
        QTest::newRow("dot in a folder name") << "dir.v2/README" << "";
    }

    void extension()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, extension);
        QCOMPARE(BotTexts::extensionOf(fileName), extension);
    }

    void contextReport_data()
    {
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<QString>("percent");

        // The share is taken of 200000 tokens: 150000 gives 75.0, 12345 gives 6.1725 and shows as
        // 6.2, and 250000 gives 125.0 because the value is not capped at 100.
        QTest::newRow("three quarters") << qint64(150000) << "75.0";
        QTest::newRow("rounded to one decimal") << qint64(12345) << "6.2";
        QTest::newRow("empty") << qint64(0) << "0.0";
        QTest::newRow("past the window") << qint64(250000) << "125.0";
    }

    void contextReport()
    {
        QFETCH(qint64, tokens);
        QFETCH(QString, percent);
        ContextSize size;
        size.contextTokens = tokens;
        // The cache figures stay the same in all rows and do not add up to the tokens, so a
        // percentage worked out from them would fail.
        size.cacheRead = 42;
        size.cacheCreation = 7;
        QCOMPARE(BotTexts::contextReport(size), QStringLiteral("Context: %1 tokens (%2% of 200k)\n├ Cache read: 42\n└ Cache create: 7")
                                                    .arg(tokens)
                                                    .arg(percent));
    }

    void currentSession_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QString>("shown");

        QTest::newRow("first eight characters") << "0f3c2a9e-1b2c-4d5e-8f90-abcdef012345" << "0f3c2a9e";
        // Cutting to eight characters must cope with a shorter ID. The three dots follow it all
        // the same.
        QTest::newRow("shorter ID whole") << "abc" << "abc";
    }

    void currentSession()
    {
        QFETCH(QString, sessionId);
        QFETCH(QString, shown);
        QCOMPARE(BotTexts::currentSession(sessionId), QStringLiteral("Current session: %1...\n\nUse /session clear to reset.").arg(shown));
    }

    void rewriteReports()
    {
        StubResult stubbed;
        stubbed.sessionId = QStringLiteral("0f3c2a9e-1b2c-4d5e-8f90-abcdef012345");
        stubbed.stubbed = 3;
        // One MB is 1048576 bytes here, so the sizes read 10.0 and 2.5 MB and the saving is 7.5
        // MB.
        stubbed.bytesBefore = 10 * 1048576;
        stubbed.bytesAfter = 2621440; // 2.5 MB
        stubbed.backupName = QStringLiteral("0f3c2a9e-1b2c-4d5e-8f90-abcdef012345.backup-20261215-150000.jsonl");
        QCOMPARE(BotTexts::stubDone(stubbed, 50),
                 QStringLiteral("Done.\nSession: 0f3c2a9e...\nThreshold: 50 KB\nStubbed 3 attachment(s)\n10.0 MB to 2.5 MB "
                                "(saved 7.5 MB)\nBackup saved as ")
                     + stubbed.backupName);

        PruneResult pruned;
        pruned.sessionId = stubbed.sessionId;
        pruned.signaturesRemoved = 12;
        pruned.dedupedFields = 4;
        pruned.bytesBefore = 1048576;
        // 52429 bytes is the smallest saving that shows as 0.1 MB. The remaining 996147 bytes are
        // just under 0.95 MB and show as 0.9.
        pruned.bytesAfter = 1048576 - 52429; // saves 0.05 MB, shown rounded
        pruned.backupName = QStringLiteral("b.jsonl");
        QCOMPARE(BotTexts::pruneDone(pruned),
                 QStringLiteral("Done.\nSession: 0f3c2a9e...\nRemoved 12 thinking signature(s)\nDeduped 4 edit field(s)\n1.0 MB to "
                                "0.9 MB (saved 0.1 MB)\nNo conversation history removed.\nBackup saved as b.jsonl"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestBotTexts)
#include "tst_bottexts.moc"
