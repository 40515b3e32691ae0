#include "claude/ClaudeSpawner.h"
#include "claude/SessionFiles.h"
#include "support/AsyncTest.h"
#include "support/FileContent.h"
#include "claude/SessionFileRewriter.h"

#include "SessionFileGenerator.h"
#include "claude/JsonBytes.h"
#include "claude/SessionLineEditor.h"
#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>

// moc cannot read raw string literals with an odd number of quotes, so it is
// shown the test slots alone.
#ifdef Q_MOC_RUN
class TestSessionFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sessionFolder_data();
    void sessionFolder();
    void overLongProjectPath();
    void sizeLimit_data();
    void sizeLimit();
    void firstPrompt_data();
    void firstPrompt();
    void listNewestFirst();
    void currentFile();
    void pruneKeepsLastSignature();
    void pruneSample();
    void dedupe_data();
    void dedupe();
    void thinkingSignatures_data();
    void thinkingSignatures();
    void stubAttachment_data();
    void stubAttachment();
    void stubFile();
    void reencoding_data();
    void reencoding();
    void untouchedLines_data();
    void untouchedLines();
    void lineBreaks_data();
    void lineBreaks();
    void backupAndPermissions();
    void backupsAreNeverReplaced();
    void backupIsTheOriginalItself();
    void fullDiskReportsTheReason_data();
    void fullDiskReportsTheReason();
    void linesAppendedDuringTheRewriteAreKept();
    void failedRewriteLeavesFile();
    void longLines();
    void rewriteMatchesTheEditor_data();
    void rewriteMatchesTheEditor();
    void generatedSession();
    void measureContext_data();
    void measureContext();
    void measureContextWithoutClaude();
};
#else

using ojson = nlohmann::ordered_json;

namespace {

QByteArray line(const ojson &value)
{
    return QByteArray::fromStdString(value.dump());
}

QByteArray userEntry(const ojson &content)
{
    return line({{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}});
}

QByteArray assistantThinking(const std::string &signature, const std::string &text = "Let me look.")
{
    const ojson content = ojson::array({{{"type", "thinking"}, {"thinking", text}, {"signature", signature}},
                                        {{"type", "text"}, {"text", "Done."}}});
    return line({{"message", {{"role", "assistant"}, {"content", content}}}, {"type", "assistant"}});
}

QByteArray joinLines(const QList<QByteArray> &lines)
{
    return lines.join('\n') + '\n';
}

QList<QByteArray> fileLines(const QString &path)
{
    QByteArray content = readAll(path);
    if (content.endsWith('\n'))
        content.chop(1);
    return content.split('\n');
}

QByteArray sampleSession()
{
    const QDir samples(TestHome::samplesDir() + QStringLiteral("/claude-sessions"));
    return readAll(samples.filePath(QStringLiteral("spotter_short_session_v2.1.38.jsonl")));
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

const QString kProject = QStringLiteral("/home/me/code/app");

std::string_view viewOf(const QByteArray &bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
}

// What rewriting content must give, worked out a line at a time with the
// editor alone; or the offset of the first byte that is not UTF-8.
struct LineByLine
{
    QByteArray content;
    qint64 notUtf8At = -1;
};

LineByLine editLineByLine(const QByteArray &content, bool pruning, qint64 minLineChars = 0)
{
    QList<QByteArray> lines = content.split('\n');
    if (content.endsWith('\n'))
        lines.removeLast();
    SessionLineEditor editor;
    qsizetype lastThinking = -1;
    for (qsizetype i = lines.size() - 1; pruning && i >= 0 && lastThinking < 0; --i) {
        ByteSink scratch;
        if (editor.prune(viewOf(lines[i]), scratch, false, false).hasThinkingBlock)
            lastThinking = i;
    }
    LineByLine result;
    qint64 offset = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::string_view line = viewOf(lines[i]);
        ByteSink edited;
        bool rewritten = false;
        if (pruning) {
            rewritten = editor.prune(line, edited, i != lastThinking).decoded;
        } else {
            qint64 characters = 0;
            const bool shortLine = qint64(line.size()) < minLineChars
                                   || (JsonBytes::measureUtf8(line, characters) && characters < minLineChars);
            if (!shortLine) {
                const auto outcome = editor.stub(line, edited);
                rewritten = outcome.decoded && outcome.isObject;
            }
        }
        if (rewritten) {
            result.content.append(edited.data(), qsizetype(edited.size()));
        } else {
            const qint64 invalid = JsonBytes::firstInvalidUtf8(line);
            if (invalid >= 0)
                return {QByteArray(), offset + invalid};
            result.content += lines[i];
        }
        result.content += '\n';
        offset += lines[i].size() + 1;
    }
    return result;
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class TestSessionFiles : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestHome> _home;
    std::unique_ptr<ClaudeSpawner> _spawner; // for the context measurement

    QString folderOf(const QString &projectPath) const
    {
        return _home->filePath(QStringLiteral(".claude/projects/") + SessionFiles::_encodeProjectPath(projectPath));
    }
    QString writeSession(const QString &name, const QByteArray &content, const QString &project = kProject) const
    {
        return _home->writeFile(folderOf(project) + QLatin1Char('/') + name, content);
    }
    QList<ClaudeSessionInfo> list(const QString &project = kProject)
    {
        return AsyncTest::settle(SessionFiles::listSessions(project)).value.value_or(QList<ClaudeSessionInfo>());
    }
    std::optional<PruneResult> prune(QString *error = nullptr, const QString &project = kProject)
    {
        QString ignored;
        const auto outcome = AsyncTest::settle(SessionFiles::pruneCurrentSession(project));
        (error ? *error : ignored) = outcome.error;
        return outcome.value.value_or(std::nullopt);
    }
    std::optional<StubResult> stub(qint64 minLineChars, QString *error = nullptr)
    {
        QString ignored;
        const auto outcome = AsyncTest::settle(SessionFiles::stubCurrentSession(minLineChars, kProject));
        (error ? *error : ignored) = outcome.error;
        return outcome.value.value_or(std::nullopt);
    }

private slots:
    void init()
    {
        _home = std::make_unique<TestHome>();
        _spawner = std::make_unique<ClaudeSpawner>(TestHome::claudeLocator());
    }
    void cleanup()
    {
        _spawner.reset();
        _home.reset();
    }

    // ---- where the sessions of a project are

    void sessionFolder_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain path") << "/a/b" << "-a-b";
        QTest::newRow("underscore") << "/Users/me/code/my_app" << "-Users-me-code-my-app";
        QTest::newRow("dots") << "/Users/me/code/app.v2" << "-Users-me-code-app-v2";
        QTest::newRow("space") << "/Users/me/My Projects/app" << "-Users-me-My-Projects-app";
        QTest::newRow("non-ASCII letter") << "/Users/me/café" << "-Users-me-caf-";
        QTest::newRow("character beyond the BMP is two") << QString::fromUtf8("/x/\xF0\x9F\x98\x80") << "-x---";
        QTest::newRow("backslash and colon") << "C:\\code\\app" << "C--code-app";
        QTest::newRow("hidden folder") << "/home/me/.config/tool" << "-home-me--config-tool";
    }

    void sessionFolder()
    {
        QFETCH(QString, project);
        QFETCH(QString, folder);
        const QString expected = _home->filePath(QStringLiteral(".claude/projects/") + folder);
        QCOMPARE(SessionFiles::sessionFolder(project), expected);

        // Listing and the current-file search both look there.
        _home->writeFile(expected + QStringLiteral("/s1.jsonl"), userEntry("hello") + '\n');
        const auto sessions = list(project);
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.first().id, QStringLiteral("s1"));
        QCOMPARE(SessionFiles::_findCurrentSessionFile(project), std::optional<QString>(expected + QStringLiteral("/s1.jsonl")));
        QVERIFY(prune(nullptr, project));
    }

    void overLongProjectPath()
    {
        const QString project = QStringLiteral("/home/me/") + QString(240, QLatin1Char('x'));
        const QString cut = SessionFiles::_encodeProjectPath(project).left(200);
        QCOMPARE(cut.size(), 200);
        // Nothing there yet: no sessions, no current file.
        QVERIFY(list(project).isEmpty());
        QVERIFY(!SessionFiles::_findCurrentSessionFile(project));

        const QString projects = _home->filePath(QStringLiteral(".claude/projects/"));
        _home->writeFile(projects + cut.left(199) + QStringLiteral("y-other/a.jsonl"), userEntry("not mine") + '\n');
        ojson mine = ojson::parse(userEntry("mine").toStdString());
        mine["cwd"] = project.toStdString();
        _home->writeFile(projects + cut + QStringLiteral("-1k2j3h/s.jsonl"), line(mine) + '\n');
        QCOMPARE(SessionFiles::sessionFolder(project), projects + cut + QStringLiteral("-1k2j3h"));
        const auto sessions = list(project);
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.first().firstPrompt, QStringLiteral("mine"));

        // Two projects that share the first 200 characters: the sessions that ran
        // in the project tell them apart.
        const QString sibling = project + QStringLiteral("-twin");
        ojson entry = ojson::parse(userEntry("twin").toStdString());
        entry["cwd"] = sibling.toStdString();
        _home->writeFile(projects + cut + QStringLiteral("-0abcde/t.jsonl"), line(entry) + '\n');
        QCOMPARE(SessionFiles::sessionFolder(sibling), projects + cut + QStringLiteral("-0abcde"));
        QCOMPARE(SessionFiles::sessionFolder(project), projects + cut + QStringLiteral("-1k2j3h"));
    }

    // ---- the session list

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("listed");
        QTest::newRow("exactly 50 MiB") << qint64(52428800) << true;
        QTest::newRow("one byte more") << qint64(52428801) << false;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, listed);
        const QString path = writeSession(QStringLiteral("big.jsonl"), userEntry("first") + '\n');
        QFile file(path);
        QVERIFY(file.resize(size)); // sparse: the first line is all that is read
        QCOMPARE(QFileInfo(path).size(), size);
        const auto sessions = list();
        QCOMPARE(sessions.size(), listed ? 1 : 0);
        if (listed)
            QCOMPARE(sessions.first().sizeBytes, size);
    }

    void firstPrompt_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("prompt"); // empty: not listed

        const QByteArray noise = line({{"type", "progress"}, {"data", {{"type", "hook_progress"}}}});
        const QByteArray toolResult = userEntry(ojson::array({{{"type", "tool_result"}, {"content", "ok"}, {"tool_use_id", "t1"}}}));
        QList<QByteArray> lines49(49, noise);

        QTest::newRow("string content") << joinLines({noise, userEntry("fix the login")}) << "fix the login";
        QTest::newRow("array content with text")
            << joinLines({userEntry(ojson::array({{{"type", "text"}, {"text", "look at this"}}, {{"type", "image"}}}))})
            << "look at this";
        QTest::newRow("tool result first, next user entry used")
            << joinLines({toolResult, userEntry("second")}) << "second";
        QTest::newRow("empty array, null text and numeric text passed over")
            << joinLines({userEntry(ojson::array()), userEntry(ojson::array({{{"type", "text"}, {"text", nullptr}}})),
                          userEntry(ojson::array({{{"text", 5}}})), userEntry("then this")})
            << "then this";
        QTest::newRow("assistant entries and non-JSON lines skipped")
            << joinLines({"not json", "", "   ", assistantThinking("sig"), userEntry("hi")}) << "hi";
        QTest::newRow("escapes decoded")
            << joinLines({R"({"type":"user","message":{"content":"caf\u00e9 \"q\"\n\ud83d\ude00"}})"})
            << QString::fromUtf8("café \"q\"\n\xF0\x9F\x98\x80");
        QTest::newRow("U+FEFF at the start and after escapes")
            << joinLines({"{\"type\":\"user\",\"message\":{\"content\":\"\\ufeffa\\n\xEF\xBB\xBF\xEF\xBB\xBF" "b\\\"\\ufeff\"}}"})
            << QString(QChar(0xFEFF)) + "a\n" + QChar(0xFEFF) + QChar(0xFEFF) + "b\"" + QChar(0xFEFF);
        QTest::newRow("type after message")
            << joinLines({R"({"message":{"content":"later type"},"type":"user"})"}) << "later type";
        QTest::newRow("message not an object") << joinLines({R"({"type":"user","message":"hi"})"}) << QString();
        QTest::newRow("user entry on line 50") << joinLines(lines49 + QList<QByteArray>{userEntry("fifty")}) << "fifty";
        QTest::newRow("user entry on line 51")
            << joinLines(lines49 + QList<QByteArray>{noise, userEntry("fifty-one")}) << QString();
        QTest::newRow("last line without line break") << userEntry("unterminated") << "unterminated";
        QTest::newRow("bytes that are not UTF-8 before the prompt")
            << joinLines({"garbage \xff\xfe", userEntry("hi")}) << QString();
        QTest::newRow("bytes that are not UTF-8 after the prompt")
            << joinLines({userEntry("hi"), "garbage \xff\xfe"}) << "hi";
        QTest::newRow("repeated member name") << joinLines({R"({"type":"user","type":"user","message":{"content":"x"}})"})
                                              << QString();
        QTest::newRow("empty file") << QByteArray() << QString();
    }

    void firstPrompt()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, prompt);
        writeSession(QStringLiteral("s.jsonl"), content);
        const auto sessions = list();
        if (prompt.isEmpty()) {
            QVERIFY(sessions.isEmpty());
        } else {
            QCOMPARE(sessions.size(), 1);
            QCOMPARE(sessions.first().firstPrompt, prompt);
        }
    }

    void listNewestFirst()
    {
        const QDateTime base = QDateTime::currentDateTime().addDays(-1);
        const QString a = writeSession(QStringLiteral("aaa.jsonl"), userEntry("a") + '\n');
        const QString b = writeSession(QStringLiteral("bbb.jsonl"), userEntry("b") + '\n');
        const QString c = writeSession(QStringLiteral("ccc.jsonl"), userEntry("c") + "\nsecond line\n");
        writeSession(QStringLiteral("ccc.jsonl.bak.20240101-120000"), userEntry("backup") + '\n');
        writeSession(QStringLiteral("notes.txt"), userEntry("other") + '\n');
        setModified(a, base.addSecs(10));
        setModified(b, base.addSecs(30));
        setModified(c, base.addSecs(20));

        const auto sessions = list();
        QCOMPARE(sessions.size(), 3);
        QCOMPARE(sessions[0].id, QStringLiteral("bbb"));
        QCOMPARE(sessions[1].id, QStringLiteral("ccc"));
        QCOMPARE(sessions[2].id, QStringLiteral("aaa"));
        QCOMPARE(sessions[1].firstPrompt, QStringLiteral("c"));
        QCOMPARE(sessions[1].sizeBytes, QFileInfo(c).size());
        QCOMPARE(sessions[1].modified, base.addSecs(20));
        QVERIFY(list(QStringLiteral("/no/such/project")).isEmpty());
    }

    // ---- the current session file

    void currentFile()
    {
        QVERIFY(!SessionFiles::_findCurrentSessionFile(kProject));
        QVERIFY(!prune());
        QVERIFY(!stub(0));

        const QDateTime time = QDateTime::currentDateTime().addSecs(-3600);
        const QString first = writeSession(QStringLiteral("m-first.jsonl"), "x\n");
        const QString second = writeSession(QStringLiteral("n-second.jsonl"), "x\n");
        const QString older = writeSession(QStringLiteral("a-older.jsonl"), "x\n");
        setModified(first, time);
        setModified(second, time);
        setModified(older, time.addSecs(-10));
        // Equal times: the first one met stays.
        QCOMPARE(SessionFiles::_findCurrentSessionFile(kProject), std::optional<QString>(first));

        // A link counts as the file it points to; a dangling link, a folder and
        // a backup do not count.
        const QString target = _home->writeFile(QStringLiteral("elsewhere/linked.jsonl"), "x\n");
        setModified(target, time.addSecs(5));
        QVERIFY(QFile::link(target, folderOf(kProject) + QStringLiteral("/z-link.jsonl")));
        QVERIFY(QFile::link(_home->filePath(QStringLiteral("gone.jsonl")), folderOf(kProject) + QStringLiteral("/zz-dangling.jsonl")));
        QVERIFY(QDir().mkpath(folderOf(kProject) + QStringLiteral("/zzz-folder.jsonl")));
        const QString backup = writeSession(QStringLiteral("m-first.jsonl.bak.20990101-000000"), "x\n");
        setModified(backup, time.addSecs(100));
        QCOMPARE(SessionFiles::_findCurrentSessionFile(kProject),
                 std::optional<QString>(folderOf(kProject) + QStringLiteral("/z-link.jsonl")));
    }

    // ---- pruning

    void pruneKeepsLastSignature()
    {
        QList<QByteArray> lines;
        for (int i = 1; i <= 10; ++i)
            lines << userEntry("turn " + std::to_string(i));
        lines[2] = assistantThinking("SIG-EARLY");
        lines[8] = assistantThinking("SIG-LATE");
        lines[5] = line({{"type", "user"}, {"message", {{"content", ojson::array({{{"type", "thinking"}, {"signature", "NOT-ASSISTANT"}}})}}}});
        const QString path = writeSession(QStringLiteral("s.jsonl"), joinLines(lines));

        const auto result = prune();
        QVERIFY(result);
        QCOMPARE(result->signaturesRemoved, 1);
        QCOMPARE(result->dedupedFields, 0);
        const QList<QByteArray> after = fileLines(path);
        QCOMPARE(after.size(), 10);
        QVERIFY(!after[2].contains("SIG-EARLY"));
        QVERIFY(after[2].contains(R"("signature":"")"));
        QCOMPARE(after[8], lines[8]);
        QCOMPARE(after[5], lines[5]);
    }

    void pruneSample()
    {
        // The real file is claude's own output, so every line comes back byte
        // for byte; pruning again after a later thinking entry blanks its signature.
        const QByteArray sample = sampleSession();
        QVERIFY(!sample.isEmpty());
        const QString path = writeSession(QStringLiteral("55604662-cf2a-4331-851a-ec234028f8ca.jsonl"), sample);
        auto result = prune();
        QVERIFY(result);
        QCOMPARE(result->signaturesRemoved, 0);
        QCOMPARE(result->dedupedFields, 0);
        QCOMPARE(result->bytesBefore, sample.size());
        QCOMPARE(result->bytesAfter, sample.size());
        QCOMPARE(readAll(path), sample);

        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(assistantThinking("NEWER") + '\n');
        file.close();
        result = prune();
        QVERIFY(result);
        QCOMPARE(result->signaturesRemoved, 1);
        const QList<QByteArray> before = sample.trimmed().split('\n');
        const QList<QByteArray> after = fileLines(path);
        QCOMPARE(after.size(), before.size() + 1);
        for (int i = 0; i < before.size(); ++i) {
            ojson original = ojson::parse(before[i].toStdString());
            if (SessionFiles::_hasThinkingBlock(before[i])) {
                for (auto &block : original["message"]["content"]) {
                    if (block["type"] == "thinking")
                        block["signature"] = "";
                }
                QCOMPARE(after[i], line(original));
            } else {
                QCOMPARE(after[i], before[i]);
            }
        }
        QVERIFY(after.last().contains("NEWER"));
    }

    void dedupe_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("old string only")
            << QByteArray(R"({"toolUseResult":{"filePath":"a","oldString":"x","newString":""}})") << 1
            << QByteArray(R"({"toolUseResult":{"filePath":"a","oldString":"","newString":""}})");
        QTest::newRow("both strings")
            << QByteArray(R"({"type":"user","toolUseResult":{"newString":"n","oldString":"o","replaceAll":false}})") << 2
            << QByteArray(R"({"type":"user","toolUseResult":{"newString":"","oldString":"","replaceAll":false}})");
        QTest::newRow("at any depth")
            << QByteArray(R"({"a":[{"b":{"toolUseResult":{"oldString":"o"}}}],"toolUseResult":{"newString":"n"}})") << 2
            << QByteArray(R"({"a":[{"b":{"toolUseResult":{"oldString":""}}}],"toolUseResult":{"newString":""}})");
        QTest::newRow("not under toolUseResult")
            << QByteArray(R"({"input":{"old_string":"o","oldString":"o"}})") << 0
            << QByteArray(R"({"input":{"old_string":"o","oldString":"o"}})");
        QTest::newRow("toolUseResult a string") << QByteArray(R"({"toolUseResult":"Error: rejected"})") << 0
                                                << QByteArray(R"({"toolUseResult":"Error: rejected"})");
        QTest::newRow("strings of other types")
            << QByteArray(R"({"toolUseResult":{"oldString":null,"newString":3}})") << 0
            << QByteArray(R"({"toolUseResult":{"oldString":null,"newString":3}})");
    }

    void dedupe()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, count);
        QFETCH(QByteArray, expected);
        QByteArray edited = entry;
        QCOMPARE(SessionFiles::_blankDuplicateEditCopies(edited), count);
        QCOMPARE(edited, expected);

        const QString path = writeSession(QStringLiteral("s.jsonl"), entry + '\n' + assistantThinking("S") + '\n');
        const auto result = prune();
        QVERIFY(result);
        QCOMPARE(result->dedupedFields, count);
        QCOMPARE(fileLines(path).first(), expected);
    }

    void thinkingSignatures_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("count");
        QTest::newRow("two signed blocks") << QByteArray(R"({"type":"assistant","message":{"content":[{"type":"thinking","signature":"a"},{"signature":"b","type":"thinking"}]}})") << 2;
        QTest::newRow("empty signature") << QByteArray(R"({"type":"assistant","message":{"content":[{"type":"thinking","signature":""}]}})") << 0;
        QTest::newRow("redacted block") << QByteArray(R"({"type":"assistant","message":{"content":[{"type":"redacted_thinking","signature":"a"}]}})") << 0;
        QTest::newRow("content not an array") << QByteArray(R"({"type":"assistant","message":{"content":{"type":"thinking","signature":"a"}}})") << 0;
        QTest::newRow("nested deeper") << QByteArray(R"({"type":"assistant","x":{"message":{"content":[{"type":"thinking","signature":"a"}]}}})") << 0;
    }

    void thinkingSignatures()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, count);
        QByteArray edited = entry;
        QCOMPARE(SessionFiles::_blankThinkingSignatures(edited), count);
        QCOMPARE(edited.count(R"("signature":"")"), entry.count(R"("signature":"")") + count);
    }

    // ---- stubbing

    void stubAttachment_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QByteArray>("expected");

        const std::string long1025(1025, 'A');
        const std::string long1024(1024, 'A');
        const auto image = [](const std::string &data) {
            return ojson{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", data}}}};
        };
        const QByteArray note = R"({"type":"text","text":"[image attachment removed to save space]"})";

        QTest::newRow("1,025 characters replaced") << line(image(long1025)) << true << note;
        QTest::newRow("1,024 characters kept") << line(image(long1024)) << false << line(image(long1024));
        QTest::newRow("1,025 bytes but 1,024 characters kept")
            << line(image(std::string(1023, 'A') + "\xC3\xA9")) << false << line(image(std::string(1023, 'A') + "\xC3\xA9"));
        QTest::newRow("escaped characters count once")
            << line(image(std::string(1023, 'A') + "\n\"")) << true << note;
        QTest::newRow("character beyond the BMP counts twice")
            << line(image(std::string(1023, 'A') + "\xF0\x9F\x98\x80")) << true << note;
        QTest::newRow("members keep their places, text replaced")
            << line({{"text", "old"}, {"type", "document"}, {"source", {{"data", long1025}}}, {"title", "a.pdf"}}) << true
            << QByteArray(R"({"text":"[document attachment removed to save space]","type":"text","title":"a.pdf"})");
        QTest::newRow("no type: a file, type and text appended")
            << line({{"source", {{"data", long1025}}}, {"id", 1}}) << true
            << QByteArray(R"({"id":1,"type":"text","text":"[file attachment removed to save space]"})");
        QTest::newRow("inside of a replaced object untouched")
            << line({{"type", "image"}, {"cache", {{"base64", long1025}}}, {"source", {{"data", long1025}}}}) << true
            << QByteArray(R"({"type":"text","cache":{"base64":")" + QByteArray::fromStdString(long1025)
                          + R"("},"text":"[image attachment removed to save space]"})");
        QTest::newRow("attachment inside a replaced object untouched")
            << line({{"type", "image"}, {"thumb", image(long1025)}, {"source", {{"data", long1025}}}}) << true
            << QByteArray(R"({"type":"text","thumb":)") + line(image(long1025))
                   + R"(,"text":"[image attachment removed to save space]"})";
        QTest::newRow("members of a replaced object written compact")
            << QByteArray("{ \"source\" : {\"data\":\"") + QByteArray::fromStdString(long1025)
                   + "\"}, \"meta\" : [ 1 , \"\\u00e9\\/\" ] }"
            << true
            << QByteArray("{\"meta\":[1,\"\xC3\xA9/\"],\"type\":\"text\",\"text\":\"[file attachment removed to save space]\"}");
        QTest::newRow("base64 member emptied")
            << line({{"file", {{"base64", long1025}, {"name", "x.png"}}}}) << true
            << QByteArray(R"({"file":{"base64":"","name":"x.png"}})");
        QTest::newRow("short base64 kept") << line({{"base64", long1024}}) << false << line({{"base64", long1024}});
        QTest::newRow("source data not a string")
            << line({{"type", "image"}, {"source", {{"data", {{"base64", long1025}}}}}}) << true
            << QByteArray(R"({"type":"image","source":{"data":{"base64":""}}})");
        QTest::newRow("nested in message content")
            << line({{"type", "user"}, {"message", {{"content", ojson::array({{{"type", "text"}, {"text", "see"}}, image(long1025)})}}}})
            << true
            << QByteArray(R"({"type":"user","message":{"content":[{"type":"text","text":"see"},)") + note + "]}}";
    }

    void stubAttachment()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, changed);
        QFETCH(QByteArray, expected);
        QByteArray edited = entry;
        QCOMPARE(SessionFiles::_stubBase64InPlace(edited), changed);
        QCOMPARE(edited, expected);
    }

    void stubFile()
    {
        const std::string image5000(5000, 'B');
        const ojson image = {{"type", "image"}, {"source", {{"type", "base64"}, {"data", image5000}}}};
        // About 10,000 characters with the blanks that a rewrite would remove.
        const QByteArray spaced = QByteArray::fromStdString(
            ojson{{"type", "user"}, {"message", {{"content", ojson::array({image})}}}, {"pad", std::string(4800, 'p')}}.dump(1))
                                      .simplified();
        QVERIFY(spaced.size() > 9000 && spaced.size() < 11000);
        const QByteArray twoImages = line({{"type", "user"}, {"message", {{"content", ojson::array({image, image})}}}});
        // Below the threshold in characters though not in bytes.
        const QByteArray wide = R"({ "type": "user", "text": ")" + QByteArray(2000, 'x') + QString(5000, QChar(0xE9)).toUtf8() + "\" }";
        const QList<QByteArray> lines{spaced, twoImages, "not json but long " + QByteArray(20000, '-'),
                                      R"([{"source":{"data":")" + QByteArray(9000, 'C') + R"("}}])", wide};
        const QString path = writeSession(QStringLiteral("s.jsonl"), joinLines(lines));

        auto result = stub(51200);
        QVERIFY(result);
        QCOMPARE(result->stubbed, 0);
        QCOMPARE(readAll(path), joinLines(lines));

        result = stub(8000);
        QVERIFY(result);
        QCOMPARE(result->stubbed, 2); // lines, not attachments
        const QList<QByteArray> after = fileLines(path);
        QVERIFY(!after[0].contains("BBBB"));
        QCOMPARE(after[1].count("attachment removed to save space"), 2);
        QCOMPARE(after[2], lines[2]);
        QCOMPARE(after[3], lines[3]); // not an object: as it was
        QCOMPARE(after[4], lines[4]);
        QVERIFY(result->bytesAfter < result->bytesBefore);
    }

    // ---- writing lines back

    void reencoding_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("member order and blanks")
            << QByteArray("{ \"z\" : 1 ,\t\"a\" : [ 1 , { } , [ ] ] , \"m\" : null }\r")
            << QByteArray(R"({"z":1,"a":[1,{},[]],"m":null})");
        QTest::newRow("numbers keep their spelling")
            << QByteArray(R"({"a":1.0,"b":1e5,"c":-0,"d":123456789012345678901234567890,"e":1.5E+2,"f":0.10})")
            << QByteArray(R"({"a":1.0,"b":1e5,"c":-0,"d":123456789012345678901234567890,"e":1.5E+2,"f":0.10})");
        QTest::newRow("non-ASCII text as itself")
            << QByteArray("{\"t\":\"caf\\u00e9 \xE6\x97\xA5\xE6\x9C\xAC \\ud83d\\ude00\"}")
            << QByteArray("{\"t\":\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\"}");
        QTest::newRow("short escapes and control characters")
            << QByteArray(R"({"t":"\b\f\n\r\t\u0001\u001F\u007f\u000A"})")
            << QByteArray("{\"t\":\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\\n\"}");
        QTest::newRow("quote, backslash and slash")
            << QByteArray(R"({"t":"\"\\\/\u0022\u005C\u002F"})") << QByteArray(R"({"t":"\"\\/\"\\/"})");
        QTest::newRow("line separators as themselves")
            << QByteArray("{\"t\":\"\\u2028\xE2\x80\xA9\"}") << QByteArray("{\"t\":\"\xE2\x80\xA8\xE2\x80\xA9\"}");
        QTest::newRow("lone surrogates escaped in lower case")
            << QByteArray(R"({"t":"\uD800x\uDFFF\uD83D"})") << QByteArray(R"({"t":"\ud800x\udfff\ud83d"})");
        QTest::newRow("escaped member names")
            << QByteArray(R"({"\u0074ype":"x","a\/b":true})") << QByteArray(R"({"type":"x","a/b":true})");
        QTest::newRow("top-level array") << QByteArray(" [1, \"a\"] ") << QByteArray(R"([1,"a"])");
    }

    void reencoding()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, expected);
        QByteArray edited = entry;
        QCOMPARE(SessionFiles::_blankDuplicateEditCopies(edited), 0);
        QCOMPARE(edited, expected);
    }

    void untouchedLines_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("plain text") << QByteArray("this is not json");
        QTest::newRow("trailing comma") << QByteArray(R"({"a":1,})");
        QTest::newRow("two values") << QByteArray(R"({"a":1} {"b":2})");
        QTest::newRow("single quotes") << QByteArray("{'a': 1}");
        QTest::newRow("leading zero") << QByteArray(R"({"a":01})");
        QTest::newRow("NaN") << QByteArray(R"({"a":NaN})");
        QTest::newRow("raw tab in string") << QByteArray("{\"a\":\"x\ty\"}");
        QTest::newRow("bad escape") << QByteArray(R"({"a":"\x41"})");
        QTest::newRow("repeated member name") << QByteArray(R"({"a":1, "a":2})");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"a\": 1}");
        QTest::newRow("too deep") << QByteArray(2000, '[') + QByteArray(2000, ']');
        QTest::newRow("blank") << QByteArray("   ");
    }

    void untouchedLines()
    {
        QFETCH(QByteArray, entry);
        QByteArray edited = entry;
        QCOMPARE(SessionFiles::_blankDuplicateEditCopies(edited), 0);
        QCOMPARE(edited, entry);

        const QByteArray content = entry + '\n' + R"({ "a" : 1 })" + '\n' + entry;
        const QString path = writeSession(QStringLiteral("s.jsonl"), content);
        QVERIFY(prune());
        QCOMPARE(readAll(path), entry + '\n' + R"({"a":1})" + '\n' + entry + '\n');
        QVERIFY(stub(0));
        QCOMPARE(readAll(path), entry + '\n' + R"({"a":1})" + '\n' + entry + '\n');
    }

    void lineBreaks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no final line break") << QByteArray("a\n{ }") << QByteArray("a\n{}\n");
        QTest::newRow("empty lines kept") << QByteArray("\n\na\n\n") << QByteArray("\n\na\n\n");
        QTest::newRow("CRLF text kept, JSON compacted") << QByteArray("a\r\n{}\r\n") << QByteArray("a\r\n{}\n");
        QTest::newRow("empty file") << QByteArray() << QByteArray("\n");
    }

    void lineBreaks()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        const QString path = writeSession(QStringLiteral("s.jsonl"), content);
        QVERIFY(prune());
        QCOMPARE(readAll(path), expected);
    }

    // ---- the file around the rewrite

    void backupAndPermissions()
    {
        const QByteArray content = assistantThinking("OLD") + '\n' + assistantThinking("NEW") + '\n';
        const QString path = writeSession(QStringLiteral("abc-123.jsonl"), content);
        // Owner read/write and group read: not what a new temporary file gets.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const QFile::Permissions permissions = QFile::permissions(path);

        const auto result = prune();
        QVERIFY(result);
        QCOMPARE(result->sessionId, QStringLiteral("abc-123"));
        static const QRegularExpression name(QStringLiteral("^abc-123\\.jsonl\\.bak\\.(\\d{8}-\\d{6})$"));
        const auto match = name.match(result->backupName);
        QVERIFY2(match.hasMatch(), qPrintable(result->backupName));
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 5);
        QCOMPARE(readAll(folderOf(kProject) + QLatin1Char('/') + result->backupName), content);
        QCOMPARE(result->bytesBefore, content.size());
        QCOMPARE(result->bytesAfter, QFileInfo(path).size());
        QCOMPARE(result->bytesAfter, content.size() - 3);
        QCOMPARE(QFile::permissions(path), permissions);

        // A linked session file stays a link; its target gets the new content.
        const QString target = _home->writeFile(QStringLiteral("elsewhere/t.jsonl"), "{ \"a\" : 1 }\n");
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(target, path));
        QVERIFY(stub(0));
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(readAll(target), QByteArray("{\"a\":1}\n"));
    }

    void backupsAreNeverReplaced()
    {
        const QByteArray content = assistantThinking("OLD") + '\n' + assistantThinking("NEW") + '\n';
        const QString path = writeSession(QStringLiteral("s.jsonl"), content);
        // The names of this second and the next are taken already.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList taken;
        for (int second = 0; second <= 1; ++second)
            taken << _home->writeFile(SessionFileRewriter::backupPath(path, now.addSecs(second), 1), "taken");

        const auto first = prune();
        QVERIFY(first);
        QVERIFY2(first->backupName.endsWith(QStringLiteral("-2")), qPrintable(first->backupName));
        // Double-tapped: the second rewrite finds its name taken by the first.
        const auto second = stub(0);
        QVERIFY(second);
        QVERIFY2(second->backupName.endsWith(QStringLiteral("-3")) || second->backupName.endsWith(QStringLiteral("-2")),
                 qPrintable(second->backupName));
        QVERIFY(second->backupName != first->backupName);
        QCOMPARE(readAll(folderOf(kProject) + QLatin1Char('/') + first->backupName), content);
        for (const QString &name : std::as_const(taken))
            QCOMPARE(readAll(name), QByteArray("taken"));
    }

    void backupIsTheOriginalItself()
    {
        // No copy is made: the original file stays, under the backup's name.
        const QString path = writeSession(QStringLiteral("s.jsonl"), assistantThinking("A") + '\n');
        const ino_t original = inodeOf(path);
        const auto result = prune();
        QVERIFY(result);
        QCOMPARE(inodeOf(folderOf(kProject) + QLatin1Char('/') + result->backupName), original);
        QVERIFY(inodeOf(path) != original);
    }

    void fullDiskReportsTheReason_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray edited;
        QByteArray kept;
        for (int i = 0; i < 64; ++i) {
            edited += assistantThinking("S" + std::to_string(i), std::string(1000, 'x')) + '\n';
            kept += line({{"type", "user"}, {"text", std::string(1000, 'x')}}) + '\n';
        }
        QTest::newRow("lines that are edited") << edited;
        QTest::newRow("lines left as they are") << kept;
        QTest::newRow("a long line left as it is")
            << line({{"type", "user"}, {"text", std::string(4 * SessionFileRewriter::readBytes, 'x')}}) + '\n';
    }

    void fullDiskReportsTheReason()
    {
        QFETCH(QByteArray, content);
        const QString path = writeSession(QStringLiteral("s.jsonl"), content);

        // A file size limit makes writes past it fail the way a full disk does.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit oldLimit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        rlimit small = oldLimit;
        small.rlim_cur = rlim_t(content.size() / 2);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const bool pruned = prune(&error).has_value();
        setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!pruned);
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
        QCOMPARE(readAll(path), content);
        QCOMPARE(QDir(folderOf(kProject)).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("s.jsonl")});
    }

    void linesAppendedDuringTheRewriteAreKept()
    {
        // claude (in a terminal, say) appends a line every 2 ms while the file
        // is rewritten again and again.
        QByteArray content;
        for (int i = 0; i < 4000; ++i)
            content += assistantThinking("S" + std::to_string(i), std::string(4000, 'x')) + '\n';
        const QString path = writeSession(QStringLiteral("s.jsonl"), content);
        // The writer outlasts a few rewrites, however long this build takes
        // for one (a sanitizer build on two busy cores takes seconds).
        QElapsedTimer rewriteTime;
        rewriteTime.start();
        QVERIFY(prune());
        const int count = std::max(300, int(rewriteTime.elapsed()) * 3 / 2);
        const qint64 pruned = QFileInfo(path).size();
        FakeClaudeScript script;
        script.setOneShot(nlohmann::json::array({FakeClaudeScript::appendLines(path, count, 2)}));
        QProcess writer;
        writer.start(TestHome::fakeClaudeExecutable(), {QStringLiteral("-p"), QStringLiteral("append")});
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(path).size() > pruned; }, 5000));
        int rewrites = 0;
        while (writer.state() != QProcess::NotRunning) {
            QVERIFY(prune());
            ++rewrites;
            QCoreApplication::processEvents();
        }
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer.exitCode(), 0);
        QVERIFY(rewrites >= 2);

        QList<QByteArray> appended;
        for (const QByteArray &l : fileLines(path)) {
            if (l.startsWith(R"({"n":)"))
                appended << l;
        }
        QList<QByteArray> expected;
        for (int i = 0; i < count; ++i)
            expected << R"({"n":)" + QByteArray::number(i) + R"(,"type":"user"})";
        // Each exactly once. A line that reached the old file in the moment of
        // the swap may come a line or two late.
        QCOMPARE(appended.size(), expected.size());
        std::sort(appended.begin(), appended.end(), [](const QByteArray &a, const QByteArray &b) {
            const auto number = [](const QByteArray &l) { return l.mid(5, l.indexOf(',') - 5).toInt(); };
            return number(a) < number(b);
        });
        QCOMPARE(appended, expected);
        QCOMPARE(fileLines(path).size(), 4000 + count);
    }

    void failedRewriteLeavesFile()
    {
        const QByteArray content = assistantThinking("A") + '\n' + "bad \xC3\x28 bytes\n" + assistantThinking("B") + '\n';
        const QString path = writeSession(QStringLiteral("s.jsonl"), content);
        QString error;
        QVERIFY(!prune(&error));
        QVERIFY2(error.contains(QStringLiteral("UTF-8")), qPrintable(error));
        QVERIFY(!stub(0, &error));
        QCOMPARE(readAll(path), content);
        // Only the session file and its backups: no temporary file is left.
        const QStringList names = QDir(folderOf(kProject)).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : names)
            QVERIFY2(name == QStringLiteral("s.jsonl") || name.startsWith(QStringLiteral("s.jsonl.bak.")), qPrintable(name));
    }

    void longLines()
    {
        // Lines far longer than the read buffer, and a thinking entry split by it.
        const std::string big(9 << 20, 'Q');
        const QByteArray huge = line({{"type", "user"}, {"toolUseResult", {{"oldString", big}, {"newString", "n"}}}});
        const QByteArray thinking = assistantThinking("S1", big);
        const QString path = writeSession(QStringLiteral("s.jsonl"), joinLines({huge, thinking, huge, thinking, "tail"}));
        const auto result = prune();
        QVERIFY(result);
        QCOMPARE(result->dedupedFields, 4);
        QCOMPARE(result->signaturesRemoved, 1);
        const QList<QByteArray> after = fileLines(path);
        QCOMPARE(after.size(), 5);
        QCOMPARE(after[0], QByteArray(R"({"type":"user","toolUseResult":{"oldString":"","newString":""}})"));
        QVERIFY(after[1].contains(R"("signature":"")"));
        QCOMPARE(after[3], thinking);
        QCOMPARE(after[4], QByteArray("tail"));
    }

    // Lines are scanned as the file is read, a window at a time: whatever
    // crosses from one window into the next, and lines far longer than a
    // window, come out as the editor makes them, line by line. The value
    // at mark (an offset into suffix) lands around the end of the first
    // window; rows with no spread place it exactly there.
    void rewriteMatchesTheEditor_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("filler"); // repeated up to the mark
        QTest::addColumn<QByteArray>("suffix");
        QTest::addColumn<qint64>("markAt");
        QTest::addColumn<int>("spread");

        const qint64 window = SessionFileRewriter::readBytes;
        const QByteArray user = R"({"type":"user","text":")";
        const QByteArray thinking =
            R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"thinking","thinking":")";
        const QByteArray text = "text with \\n, \\\"quotes\\\" and caf\xC3\xA9 ";
        const auto row = [&](const char *name, const QByteArray &prefix, const QByteArray &suffix, qint64 markAt,
                             int spread) { QTest::newRow(name) << prefix << text << suffix << markAt << spread; };

        row("three-byte character", user, "\xE2\x9C\x93\"}", window, 4);
        row("four-byte character", user, "\xF0\x9F\x98\x80\"}", window, 4);
        row("escaped quote", user, "\\\"\"}", window, 8);
        row("escape of a control character", user, "\\u001bx\"}", window, 8);
        row("escape the editor rewrites", user, "\\u001Bx\"}", window, 8);
        row("line break", user, "\"}\n{ \"a\" : 1 }", window, 3);
        row("space between values", user, "\", \"a\":1}", window, 12);
        row("signature of a thinking block", thinking, R"(","signature":"sig"}]}})", window + 2, 12);
        row("byte that is not UTF-8", user, "\xC3(\"}", window, 2);
        row("four-byte character cut short", user, "\xF0\x9F\x98\"}", window, 2);

        const qint64 huge = 3 * window + 17;
        row("huge line left as it is", user, "\"}", huge, 0);
        row("huge line with a signature at its end", thinking, R"(","signature":"sig"}]}})", huge, 0);
        row("huge line not compact at its end", user, "\", \"a\":1}", huge, 0);
        row("huge line not UTF-8 at its end", user, "\xFF\"}", huge, 0);
        row("huge line that ends without a line break", user, "\"}", -huge, 0);
    }

    void rewriteMatchesTheEditor()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, filler);
        QFETCH(QByteArray, suffix);
        QFETCH(qint64, markAt);
        QFETCH(int, spread);

        // A negative mark: the line is the file's last, without a line break.
        const bool last = markAt < 0;
        const QByteArray rest = '\n' + assistantThinking("LAST") + '\n' + line({{"type", "user"}, {"text", "tail"}}) + '\n';
        for (int shift = -spread; shift <= spread; ++shift) {
            const qint64 fill = qAbs(markAt) + shift - prefix.size();
            QByteArray content = prefix + filler.repeated(fill / filler.size());
            content += QByteArray(fill - content.size() + prefix.size(), 'x') + suffix;
            if (!last)
                content += rest;
            const QByteArray where = "shift " + QByteArray::number(shift);
            for (const bool pruning : {true, false}) {
                const QString path = writeSession(QStringLiteral("s.jsonl"), content);
                const LineByLine expected = editLineByLine(content, pruning);
                QString error;
                const bool done = pruning ? prune(&error).has_value() : stub(0, &error).has_value();
                if (expected.notUtf8At >= 0) {
                    QVERIFY2(!done, where);
                    QVERIFY2(error.contains(QStringLiteral("(byte %1)").arg(expected.notUtf8At)), qPrintable(error));
                    QVERIFY2(readAll(path) == content, where);
                } else {
                    QVERIFY2(done, qPrintable(error));
                    QVERIFY2(readAll(path) == expected.content, where + (pruning ? " prune" : " stub"));
                }
            }
        }
    }

    // A session of a few megabytes shaped like claude's (screenshots,
    // thinking blocks, edits, command output with colours, lines that are
    // not JSON, one command's output longer than a window) comes out of
    // pruning and stubbing as the editor makes it, line by line.
    void generatedSession()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        SessionFileGenerator generator(20260210);
        generator.write(buffer, 3'000'000);
        QByteArray content = buffer.data();
        const std::string longOutput = generator.longToolResult(size_t(2 * SessionFileRewriter::readBytes));
        content += QByteArray::fromStdString(longOutput) + '\n' + generator.smallSession();
        const qint64 minLineChars = 50 * 1024;

        const QString path = writeSession(QStringLiteral("s.jsonl"), content);
        const auto pruned = prune();
        QVERIFY(pruned);
        QVERIFY(pruned->signaturesRemoved > 0 && pruned->dedupedFields > 0);
        QVERIFY(readAll(path) == editLineByLine(content, true).content);

        writeSession(QStringLiteral("s.jsonl"), content);
        const auto stubbed = stub(minLineChars);
        QVERIFY(stubbed);
        QVERIFY(stubbed->stubbed > 0);
        QVERIFY(readAll(path) == editLineByLine(content, false, minLineChars).content);
    }

    // ---- the context measurement

    void measureContext_data()
    {
        QTest::addColumn<QByteArray>("steps"); // the fake's JSON-mode steps; empty: its default sample
        QTest::addColumn<QString>("expected"); // context/read/creation/input, or "none"
        const auto answer = [](const char *usage) {
            return QByteArray(R"([{"line":"{\"type\":\"result\",\"usage\":)") + usage + R"(}"}])";
        };
        QTest::newRow("captured answer") << QByteArray() << "42321/17254/25067/18";
        QTest::newRow("absent and null count 0")
            << answer(R"({\"cache_read_input_tokens\":100,\"input_tokens\":null})") << "100/100/0/0";
        QTest::newRow("fractions dropped")
            << answer(R"({\"cache_read_input_tokens\":10.9,\"cache_creation_input_tokens\":5.5,\"input_tokens\":1e3})")
            << "15/10/5/1000";
        QTest::newRow("count of another type") << answer(R"({\"input_tokens\":\"12\"})") << "none";
        QTest::newRow("no usage") << QByteArray(R"([{"line":"{\"type\":\"result\"}"}])") << "none";
        QTest::newRow("usage not an object") << answer("7") << "none";
        QTest::newRow("not JSON") << QByteArray(R"([{"line":"Error: not logged in"}])") << "none";
        QTest::newRow("non-zero exit") << QByteArray(R"([{"sample":")" + FakeClaudeScript::samplePath(
                                                          QStringLiteral("claude-stream/json_output_format_result_v2.1.3.json"))
                                                          .toUtf8()
                                                      + R"("},{"exit":1}])")
                                       << "none";
    }

    void measureContext()
    {
        QFETCH(QByteArray, steps);
        QFETCH(QString, expected);
        const QString claude = _home->installFakeClaude();
        FakeClaudeScript script;
        if (!steps.isEmpty())
            script.setJson(nlohmann::json::parse(steps.toStdString()));
        const QString project = _home->filePath(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(project));

        const auto size = AsyncTest::settle(_spawner->measureContextSize(project)).value.value_or(std::nullopt);
        QString got = QStringLiteral("none");
        if (size)
            got = QStringLiteral("%1/%2/%3/%4").arg(size->contextTokens).arg(size->cacheRead).arg(size->cacheCreation).arg(size->inputTokens);
        QCOMPARE(got, expected);

        // The prompt comes last, after "--", in the project folder, with claude's folder first on PATH.
        QCOMPARE(script.callCount(), 1);
        QCOMPARE(script.argv(), (QStringList{"-c", "-p", "--output-format", "json", "--", "reply with just: ok"}));
        QCOMPARE(QDir(script.cwd()).canonicalPath(), QDir(project).canonicalPath());
        QVERIFY(script.env("PATH").startsWith(QFileInfo(claude).absolutePath() + QLatin1Char(':')));
    }

    void measureContextWithoutClaude()
    {
        QVERIFY(!AsyncTest::settle(_spawner->measureContextSize(_home->path())).value.value_or(std::nullopt));
    }
};

#endif

QTEST_GUILESS_MAIN(TestSessionFiles)
#include "tst_sessionfiles.moc"
