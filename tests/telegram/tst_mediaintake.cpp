// Photos, albums, documents and audio end to end: a real bot against the fake
// Bot API server (which serves the files) and the fake claude, whose argument
// log shows the prompt each run got.

#include "support/QuickBotEnvironment.h"
#include "support/AsyncTest.h"
#include "support/FileContent.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"
#include "logging/LogService.h"
#include "telegram/BotManager.h"
#include "telegram/TelegramBotService.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using Fault = FakeBotApiServer::Fault;
using Json = FakeBotApiServer::Json;

namespace {

constexpr qint64 chatId = 1609506098; // the private chat of the fake server's default sender
const QString busyNotice =
    QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it.");
const QString answer = QStringLiteral("done");
const QString none = QStringLiteral("<none>"); // a table cell for an absent value

std::optional<QString> optional(const QString &cell)
{
    return cell == none ? std::nullopt : std::optional<QString>(cell);
}

BotEnvironment quickEnvironment(const QUrl &server)
{
    BotEnvironment environment = quickBotEnvironment(server);
    environment.timings.healthCheckTimeout = 1s;
    environment.telegramOptions.maxRetryAfter = std::chrono::seconds(120);
    return environment;
}

// Every file below root, as paths relative to it.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// A prompt split into its text and the paths of its "[Image: ...]" lines.
struct Prompt
{
    QString text;
    QStringList paths;

    static Prompt parse(const QString &prompt)
    {
        Prompt result;
        const qsizetype split = prompt.indexOf(QStringLiteral("\n\n[Image: "));
        result.text = prompt.left(split);
        static const QRegularExpression line(QStringLiteral("^\\[Image: (.*)\\]$"));
        for (const QString &l : prompt.mid(split + 2).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(l);
            result.paths << (match.hasMatch() ? match.captured(1) : QStringLiteral("<not an image line: %1>").arg(l));
        }
        return result;
    }
};

} // namespace

class TestMediaIntake : public QObject
{
    Q_OBJECT
    TestHome _home; // for the whole run: the log file lives under it
    int _projects = 0;

    // One running bot of a fresh project, with the fake claude answering "done".
    struct Bot
    {
        FakeBotApiServer server;
        FakeClaudeScript claude;
        QString project;
        QStringList lines;
        std::unique_ptr<BotManager> manager;

        Bot() { claude.setOneShot(FakeClaudeScript::json::array({FakeClaudeScript::event(FakeClaudeScript::result(answer))})); }
        ~Bot()
        {
            if (manager && manager->isRunning())
                (void)AsyncTest::settle(manager->stop());
        }

        QString media() const { return project + QStringLiteral("/.telegram-images"); }
        QString prompt(int run) const { return claude.argv(run).value(claude.argv(run).size() - 1); }
        bool waitForRuns(int count, int timeoutMs = 8000) const
        {
            return QTest::qWaitFor([&] { return claude.callCount() >= count; }, timeoutMs);
        }
        QStringList sentTexts() const
        {
            QStringList texts;
            for (const auto &call : server.calls(QStringLiteral("sendMessage")))
                texts << call.str("text");
            return texts;
        }
        bool waitForText(const QString &text, int count = 1, int timeoutMs = 8000) const
        {
            return QTest::qWaitFor([&] { return sentTexts().count(text) >= count; }, timeoutMs);
        }
        bool waitForLine(const QString &line, int timeoutMs = 8000) const
        {
            return QTest::qWaitFor([&] { return lines.contains(line); }, timeoutMs);
        }
        QStringList requestedFileIds() const
        {
            QStringList ids;
            for (const auto &call : server.calls(QStringLiteral("getFile")))
                ids << call.str("file_id");
            return ids;
        }
    };

    // prepareProject runs on the fresh project folder before the bot starts.
    std::unique_ptr<Bot> startBot(std::chrono::milliseconds albumWindow = 500ms,
                                  const std::function<void(const QString &)> &prepareProject = {})
    {
        const QString path = _home.filePath(QStringLiteral("projects/p%1").arg(++_projects));
        QDir().mkpath(path);
        if (prepareProject)
            prepareProject(path);
        auto bot = std::make_unique<Bot>();
        bot->project = path;
        BotEnvironment environment = quickEnvironment(bot->server.url());
        environment.timings.albumWindow = albumWindow;
        bot->manager = std::make_unique<BotManager>([raw = bot.get()](const QString &line) { raw->lines << line; },
                                                    [] {}, path, bot->server.token(), QString::number(chatId), true,
                                                    environment);
        if (!AsyncTest::settle(bot->manager->start()).value.value_or(false))
            return nullptr;
        return bot;
    }

    // Checks that paths lie directly in the media folder and hold these bytes, in order.
    static bool holdsInOrder(const Bot &bot, const QStringList &paths, const QList<QByteArray> &contents)
    {
        if (paths.size() != contents.size())
            return false;
        for (int i = 0; i < paths.size(); ++i) {
            if (QFileInfo(paths[i]).absolutePath() != QFileInfo(bot.media()).absoluteFilePath()
                || readAll(paths[i]) != contents[i])
                return false;
        }
        return true;
    }

private slots:
    void initTestCase();
    void photoTakesTheLargestSize_data();
    void photoTakesTheLargestSize();
    void albumBecomesOnePrompt_data();
    void albumBecomesOnePrompt();
    void albumWindowIsNotRestartedAndLatePhotosGoAlone();
    void singleFilesAreStoredUnderTheirLastSegment_data();
    void singleFilesAreStoredUnderTheirLastSegment();
    void unsupportedDocumentsAreRefused_data();
    void unsupportedDocumentsAreRefused();
    void documentAlbumNamesOnlyTheDownloadedFiles_data();
    void documentAlbumNamesOnlyTheDownloadedFiles();
    void failedDownloadsNeverShowTheToken_data();
    void failedDownloadsNeverShowTheToken();
    void busyAtProcessingTimeDownloadsNothing_data();
    void busyAtProcessingTimeDownloadsNothing();
    void serviceGoneWhileMediaWaits_data();
    void serviceGoneWhileMediaWaits();
    void mediaFolderThatIsNotARealFolderIsRefused_data();
    void mediaFolderThatIsNotARealFolderIsRefused();
};

void TestMediaIntake::initTestCase()
{
    _home.installFakeClaude();
    const auto init = AsyncTest::settle(LogService::instance().init());
    QVERIFY2(init.succeeded(), qPrintable(init.error));
}

void TestMediaIntake::photoTakesTheLargestSize_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QString>("reportedCaption");
    QTest::addColumn<QString>("messageLine"); // who sent what, as for a text
    QTest::newRow("with caption") << "What is in here?" << "What is in here?" << "What is in here?"
                                  << "Message from @g_booking: photo \"What is in here?\"";
    QTest::newRow("without caption") << none << "Please analyze this image" << "Please analyze this image"
                                     << "Message from @g_booking: photo";
    QTest::newRow("long caption") << "Which of these two layouts reads better on a phone?"
                                  << "Which of these two layouts reads better on a phone?"
                                  << "Which of these two layouts rea..."
                                  << "Message from @g_booking: photo \"Which of these two layouts reads better on a phone...\"";
}

void TestMediaIntake::photoTakesTheLargestSize()
{
    QFETCH(QString, caption);
    QFETCH(QString, expectedText);
    QFETCH(QString, reportedCaption);
    QFETCH(QString, messageLine);
    auto bot = startBot();
    QVERIFY(bot);
    // Only the largest size can be downloaded: taking another one fails.
    bot->server.addFile(QStringLiteral("large"), QStringLiteral("photos/file_7.jpg"), "\xff\xd8 large jpeg");
    const QStringList sizes = {QStringLiteral("small"), QStringLiteral("medium"), QStringLiteral("large")};
    bot->server.pushMessage(FakeBotApiServer::photoMessage(chatId, sizes, optional(caption)));

    QVERIFY(bot->waitForRuns(1));
    QVERIFY(bot->waitForText(answer));
    QCOMPARE(bot->requestedFileIds(), QStringList{QStringLiteral("large")});
    const Prompt prompt = Prompt::parse(bot->prompt(0));
    QCOMPARE(prompt.text, expectedText);
    QVERIFY2(holdsInOrder(*bot, prompt.paths, {"\xff\xd8 large jpeg"}), qPrintable(prompt.paths.join(',')));
    QVERIFY(QRegularExpression(QStringLiteral("^photo_\\d{13}_0\\.jpg$")).match(QFileInfo(prompt.paths[0]).fileName()).hasMatch());
    QVERIFY(bot->lines.contains(QStringLiteral("Received 1 photo(s) with caption: \"") + reportedCaption + '"'));
    QVERIFY(bot->lines.contains(QStringLiteral("Downloaded 1 photo(s)")));
    QCOMPARE(bot->lines.filter(QStringLiteral("Message from")), QStringList{messageLine});
    QCOMPARE(bot->server.lastCall(QStringLiteral("sendChatAction")).str("action"), QStringLiteral("typing"));
}

void TestMediaIntake::albumBecomesOnePrompt_data()
{
    QTest::addColumn<QStringList>("captions"); // one per photo, in arrival order
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("caption on the second") << QStringList{none, "Compare these", none} << "Compare these";
    QTest::newRow("no caption") << QStringList{none, none, none} << "Please analyze these images";
    QTest::newRow("first caption wins") << QStringList{none, "one", "two"} << "one";
}

void TestMediaIntake::albumBecomesOnePrompt()
{
    QFETCH(QStringList, captions);
    QFETCH(QString, expectedText);
    auto bot = startBot();
    QVERIFY(bot);
    QList<QByteArray> contents;
    for (int i = 0; i < captions.size(); ++i) {
        const QString id = QStringLiteral("album-%1").arg(i);
        contents << QByteArray("jpeg bytes of photo ") + QByteArray::number(i);
        bot->server.addFile(id, QStringLiteral("photos/file_%1.jpg").arg(i), contents.last());
        const QStringList sizes = {id + QStringLiteral("-thumb"), id};
        bot->server.pushMessage(FakeBotApiServer::inMediaGroup(
            FakeBotApiServer::photoMessage(chatId, sizes, optional(captions[i])), QStringLiteral("13912345678901234")));
    }

    QVERIFY(bot->waitForRuns(1));
    QVERIFY(bot->waitForText(answer));
    QTest::qWait(100); // nothing else follows
    QCOMPARE(bot->claude.callCount(), 1);
    const Prompt prompt = Prompt::parse(bot->prompt(0));
    QCOMPARE(prompt.text, expectedText);
    QVERIFY2(holdsInOrder(*bot, prompt.paths, contents), qPrintable(prompt.paths.join(',')));
    for (int i = 0; i < prompt.paths.size(); ++i)
        QVERIFY(QFileInfo(prompt.paths[i]).fileName().endsWith(QStringLiteral("_%1.jpg").arg(i)));
    QVERIFY(bot->lines.contains(QStringLiteral("Received 3 photo(s) with caption: \"") + expectedText + '"'));
    QVERIFY(bot->lines.contains(QStringLiteral("Downloaded 3 photo(s)")));
}

void TestMediaIntake::albumWindowIsNotRestartedAndLatePhotosGoAlone()
{
    // Window 1 s; a photo at 0.6 s would push a restarted window to 1.6 s.
    auto bot = startBot(1000ms);
    QVERIFY(bot);
    // The first two cannot be downloaded, so their album ends without a run
    // and the late photo is not refused as busy.
    bot->server.addFile(QStringLiteral("p2"), QStringLiteral("photos/p2.jpg"), "late");
    const auto photo = [&](int i) {
        bot->server.pushMessage(FakeBotApiServer::inMediaGroup(
            FakeBotApiServer::photoMessage(chatId, {QStringLiteral("p%1").arg(i)}), QStringLiteral("777")));
    };
    const qint64 first = QDateTime::currentMSecsSinceEpoch();
    photo(0);
    QTest::qWait(600);
    photo(1);
    QVERIFY(bot->server.waitForCall(QStringLiteral("getFile")));
    const qint64 due = bot->server.calls(QStringLiteral("getFile")).first().atMs - first;
    QVERIFY2(due >= 1000 && due < 1450, qPrintable(QString::number(due)));
    QVERIFY(bot->waitForText(QStringLiteral("Failed to download photo(s)")));
    QVERIFY(bot->lines.contains(QStringLiteral("Received 2 photo(s) with caption: \"Please analyze these images\"")));

    // Past the window of its album: a group of its own.
    QTest::qWait(int(std::max<qint64>(0, first + 1200 - QDateTime::currentMSecsSinceEpoch())));
    photo(2);
    QVERIFY(bot->waitForRuns(1));
    QVERIFY(bot->waitForText(answer));
    QVERIFY(bot->lines.contains(QStringLiteral("Received 1 photo(s) with caption: \"Please analyze these images\"")));
    QCOMPARE(bot->requestedFileIds(), (QStringList{QStringLiteral("p0"), QStringLiteral("p1"), QStringLiteral("p2")}));
    const Prompt late = Prompt::parse(bot->prompt(0));
    QCOMPARE(late.text, QStringLiteral("Please analyze these images"));
    QVERIFY(holdsInOrder(*bot, late.paths, {"late"}));
    QCOMPARE(bot->claude.callCount(), 1);
}

void TestMediaIntake::singleFilesAreStoredUnderTheirLastSegment_data()
{
    QTest::addColumn<QString>("kind"); // "document" or "audio"
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title"); // audio only
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("storedSuffix"); // after "<milliseconds>_"
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QString>("expectedReport");

    QTest::newRow("document with caption") << "document" << "design.pdf" << none << "Summarise it" << "design.pdf"
                                           << "Summarise it" << "Received document: design.pdf";
    QTest::newRow("document, upper-case extension") << "document" << "NOTES.MD" << none << none << "NOTES.MD"
                                                    << "Please analyze this file: NOTES.MD" << "Received document: NOTES.MD";
    QTest::newRow("document, slash in name") << "document" << "reports/2026/q1.pdf" << none << none << "q1.pdf"
                                             << "Please analyze this file: reports/2026/q1.pdf"
                                             << "Received document: reports/2026/q1.pdf";
    QTest::newRow("document, climbing out") << "document" << "../../../outside.md" << none << none << "outside.md"
                                            << "Please analyze this file: ../../../outside.md"
                                            << "Received document: ../../../outside.md";
    QTest::newRow("document, backslashes") << "document" << "C:\\Users\\me\\..\\notes.txt" << none << none << "notes.txt"
                                           << "Please analyze this file: C:\\Users\\me\\..\\notes.txt"
                                           << "Received document: C:\\Users\\me\\..\\notes.txt";
    QTest::newRow("audio without name or title") << "audio" << none << none << none << "audio.m4a"
                                                  << "Please analyze this audio file: audio.m4a" << "Received audio: audio.m4a";
    QTest::newRow("audio with title only") << "audio" << none << "Standup" << none << "Standup.m4a"
                                           << "Please analyze this audio file: Standup.m4a" << "Received audio: Standup.m4a";
    QTest::newRow("audio with name and caption") << "audio" << "memo.mp3" << "Memo" << "Transcribe" << "memo.mp3"
                                                 << "Transcribe" << "Received audio: memo.mp3";
    QTest::newRow("audio named ..") << "audio" << ".." << none << none << "audio"
                                    << "Please analyze this audio file: .." << "Received audio: ..";
    QTest::newRow("audio named ../..") << "audio" << "../.." << none << none << "audio"
                                       << "Please analyze this audio file: ../.." << "Received audio: ../..";
    QTest::newRow("audio name ending in a slash") << "audio" << "clips/" << none << none << "audio"
                                                  << "Please analyze this audio file: clips/" << "Received audio: clips/";
    QTest::newRow("audio title climbing out") << "audio" << none << "../../evil" << none << "evil.m4a"
                                              << "Please analyze this audio file: ../../evil.m4a"
                                              << "Received audio: ../../evil.m4a";
}

void TestMediaIntake::singleFilesAreStoredUnderTheirLastSegment()
{
    QFETCH(QString, kind);
    QFETCH(QString, fileName);
    QFETCH(QString, title);
    QFETCH(QString, caption);
    QFETCH(QString, storedSuffix);
    QFETCH(QString, expectedText);
    QFETCH(QString, expectedReport);
    auto bot = startBot();
    QVERIFY(bot);
    const QStringList homeBefore = filesBelow(_home.path());
    const QByteArray bytes = "%PDF-1.7 or m4a bytes \x00\x01\x02 unchanged";
    bot->server.addFile(QStringLiteral("doc-1"), QStringLiteral("documents/file_3.bin"), bytes);
    if (kind == QLatin1String("document"))
        bot->server.pushMessage(
            FakeBotApiServer::documentMessage(chatId, QStringLiteral("doc-1"), optional(fileName), optional(caption)));
    else
        bot->server.pushMessage(FakeBotApiServer::audioMessage(chatId, QStringLiteral("doc-1"), optional(fileName),
                                                               optional(title), optional(caption)));

    QVERIFY(bot->waitForRuns(1));
    QVERIFY(bot->waitForText(answer));
    const Prompt prompt = Prompt::parse(bot->prompt(0));
    QCOMPARE(prompt.text, expectedText);
    QVERIFY2(holdsInOrder(*bot, prompt.paths, {bytes}), qPrintable(prompt.paths.join(',')));
    const QStringList from = bot->lines.filter(QStringLiteral("Message from"));
    QVERIFY2(from.size() == 1 && from.first().startsWith(QStringLiteral("Message from @g_booking: ") + kind + ' '),
             qPrintable(from.join('\n')));
    const QString stored = QFileInfo(prompt.paths[0]).fileName();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{13}_") + QRegularExpression::escape(storedSuffix) + '$')
                 .match(stored)
                 .hasMatch(),
             qPrintable(stored));
    // The one new file under the whole home is that one.
    QStringList added = filesBelow(_home.path());
    for (const QString &file : homeBefore)
        added.removeOne(file);
    added.removeIf([](const QString &file) { return file.contains(QStringLiteral(".pendrel-vost/logs")); });
    QCOMPARE(added, QStringList{QDir(_home.path()).relativeFilePath(prompt.paths[0])});

    const QString noun = kind == QLatin1String("document") ? QStringLiteral("document") : QStringLiteral("audio");
    QVERIFY(bot->lines.contains(expectedReport));
    QVERIFY(bot->lines.contains(QStringLiteral("Downloaded %1 to ").arg(noun) + prompt.paths[0]));
    const QByteArray log = readAll(LogService::instance().logPath());
    const QString logged = kind == QLatin1String("document") ? QStringLiteral("Document received: ")
                                                             : QStringLiteral("Audio received: ");
    QVERIFY(log.contains((logged + expectedReport.mid(expectedReport.indexOf(QStringLiteral(": ")) + 2)).toUtf8()));
}

void TestMediaIntake::unsupportedDocumentsAreRefused_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("extension");
    QTest::newRow("executable") << "setup.EXE" << ".exe";
    QTest::newRow("no dot") << "Makefile" << "";
    QTest::newRow("no file name") << none << "unknown";
}

void TestMediaIntake::unsupportedDocumentsAreRefused()
{
    QFETCH(QString, fileName);
    QFETCH(QString, extension);
    auto bot = startBot();
    QVERIFY(bot);
    bot->server.addFile(QStringLiteral("doc-x"), QStringLiteral("documents/x.bin"), "MZ");
    bot->server.pushMessage(FakeBotApiServer::documentMessage(chatId, QStringLiteral("doc-x"), optional(fileName)));
    const QString refusal = QStringLiteral("Unsupported file type (") + extension
                            + QStringLiteral(").\n\nSupported formats: PDF, DOC, DOCX, RTF, MD, TXT, JSON, IPS, ZIP, MOV, MP4, M4A");
    QVERIFY(bot->waitForText(refusal));
    QTest::qWait(100);
    QCOMPARE(bot->server.callCount(QStringLiteral("getFile")), 0);
    QCOMPARE(bot->claude.callCount(), 0);
    QVERIFY(filesBelow(bot->media()).isEmpty());
}

void TestMediaIntake::documentAlbumNamesOnlyTheDownloadedFiles_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<bool>>("served"); // whether the server has the file
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("expectedText"); // none: no run
    QTest::addColumn<QString>("expectedReply");

    const QStringList names = {QStringLiteral("a.pdf"), QStringLiteral("b.md"), QStringLiteral("c.txt")};
    QTest::newRow("one failed") << names << QList<bool>{true, false, true} << QStringList{none, none, none}
                                << "Please analyze these files: a.pdf, c.txt" << answer;
    QTest::newRow("caption on the third") << names << QList<bool>{true, true, true} << QStringList{none, none, "Diff them"}
                                          << "Diff them" << answer;
    QTest::newRow("all failed") << names << QList<bool>{false, false, false} << QStringList{none, none, none} << none
                                << "Failed to download document(s).";
}

void TestMediaIntake::documentAlbumNamesOnlyTheDownloadedFiles()
{
    QFETCH(QStringList, names);
    QFETCH(QList<bool>, served);
    QFETCH(QStringList, captions);
    QFETCH(QString, expectedText);
    QFETCH(QString, expectedReply);
    auto bot = startBot();
    QVERIFY(bot);
    QList<QByteArray> downloaded;
    for (int i = 0; i < names.size(); ++i) {
        const QString id = QStringLiteral("doc-%1").arg(i);
        const QByteArray bytes = "document " + QByteArray::number(i);
        if (served[i]) {
            bot->server.addFile(id, QStringLiteral("documents/file_%1").arg(i), bytes);
            downloaded << bytes;
        }
        Json message = FakeBotApiServer::documentMessage(chatId, id, optional(names[i]), optional(captions[i]));
        bot->server.pushMessage(FakeBotApiServer::inMediaGroup(std::move(message), QStringLiteral("555")));
    }

    QVERIFY(bot->waitForText(expectedReply));
    QVERIFY(bot->waitForLine(QStringLiteral("Processing %1 document(s)").arg(names.size())));
    QCOMPARE(bot->server.callCount(QStringLiteral("getFile")), names.size());
    if (expectedText == none) {
        QCOMPARE(bot->claude.callCount(), 0);
        return;
    }
    QCOMPARE(bot->claude.callCount(), 1);
    const Prompt prompt = Prompt::parse(bot->prompt(0));
    QCOMPARE(prompt.text, expectedText);
    QVERIFY2(holdsInOrder(*bot, prompt.paths, downloaded), qPrintable(prompt.paths.join(',')));
    QVERIFY(bot->lines.contains(QStringLiteral("Downloaded %1 document(s)").arg(downloaded.size())));
}

void TestMediaIntake::failedDownloadsNeverShowTheToken_data()
{
    QTest::addColumn<QString>("kind"); // photo, document, audio
    QTest::addColumn<QString>("failure"); // 404, 502, drop, no path, unknown id
    QTest::addColumn<QString>("expectedReport"); // a prefix
    QTest::addColumn<QString>("expectedReply");

    QTest::newRow("photo, HTTP 404") << "photo" << "404" << "Failed to download photo: HTTP 404"
                                     << "Failed to download photo(s)";
    QTest::newRow("photo, HTTP 502") << "photo" << "502" << "Failed to download photo: HTTP 502"
                                     << "Failed to download photo(s)";
    QTest::newRow("photo, connection dropped") << "photo" << "drop" << "Error downloading photo: "
                                               << "Failed to download photo(s)";
    QTest::newRow("photo, no file path") << "photo" << "no path" << "No file path returned for photo"
                                         << "Failed to download photo(s)";
    QTest::newRow("document, HTTP 404") << "document" << "404" << "Failed to download document: HTTP 404"
                                        << "Failed to download document.";
    QTest::newRow("document, connection dropped") << "document" << "drop" << "Error downloading document: "
                                                  << "Failed to download document.";
    QTest::newRow("document, unknown file id") << "document" << "unknown id" << "Error downloading document: "
                                               << "Failed to download document.";
    QTest::newRow("audio, HTTP 404") << "audio" << "404" << "Failed to download document: HTTP 404"
                                     << "Failed to download audio file.";
    QTest::newRow("audio, no file path") << "audio" << "no path" << "No file path returned for document"
                                         << "Failed to download audio file.";
}

void TestMediaIntake::failedDownloadsNeverShowTheToken()
{
    QFETCH(QString, kind);
    QFETCH(QString, failure);
    QFETCH(QString, expectedReport);
    QFETCH(QString, expectedReply);
    auto bot = startBot();
    QVERIFY(bot);
    const QString token = bot->server.token();
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));
    QVERIFY(token != encoded); // so that both spellings are looked for

    if (failure == QLatin1String("no path"))
        bot->server.addFile(QStringLiteral("f1"), QString(), "bytes");
    else if (failure != QLatin1String("unknown id"))
        bot->server.addFile(QStringLiteral("f1"), QStringLiteral("media/f1.bin"), "bytes");
    if (failure == QLatin1String("404"))
        bot->server.injectFault(QStringLiteral("file"), Fault::notFound(), -1);
    else if (failure == QLatin1String("502"))
        bot->server.injectFault(QStringLiteral("file"), Fault::serverError(502), -1);
    else if (failure == QLatin1String("drop"))
        bot->server.injectFault(QStringLiteral("file"), Fault::dropConnection(), -1);

    if (kind == QLatin1String("photo"))
        bot->server.pushMessage(FakeBotApiServer::photoMessage(chatId, {QStringLiteral("f1")}));
    else if (kind == QLatin1String("document"))
        bot->server.pushMessage(FakeBotApiServer::documentMessage(chatId, QStringLiteral("f1"), QStringLiteral("r.pdf")));
    else
        bot->server.pushMessage(FakeBotApiServer::audioMessage(chatId, QStringLiteral("f1"), std::nullopt, std::nullopt));

    QVERIFY(bot->waitForText(expectedReply));
    const auto reported = std::find_if(bot->lines.cbegin(), bot->lines.cend(),
                                       [&](const QString &line) { return line.startsWith(expectedReport); });
    QVERIFY2(reported != bot->lines.cend(), qPrintable(bot->lines.join('\n')));
    QCOMPARE(bot->claude.callCount(), 0);
    QVERIFY(filesBelow(bot->media()).isEmpty());

    const QStringList seen = bot->lines + bot->sentTexts();
    for (const QString &text : seen)
        QVERIFY2(!text.contains(token) && !text.contains(encoded, Qt::CaseInsensitive), qPrintable(text));
    const QByteArray log = readAll(LogService::instance().logPath());
    QVERIFY(!log.contains(token.toUtf8()));
    QVERIFY(!log.toLower().contains(encoded.toLatin1().toLower()));
}

void TestMediaIntake::busyAtProcessingTimeDownloadsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("photo album") << "photo";
    QTest::newRow("document album") << "document";
}

void TestMediaIntake::busyAtProcessingTimeDownloadsNothing()
{
    QFETCH(QString, kind);
    auto bot = startBot();
    QVERIFY(bot);
    // A single photo whose run outlasts the album's window.
    bot->claude.setOneShot(FakeClaudeScript::json::array({FakeClaudeScript::sleepMs(1500), FakeClaudeScript::event(FakeClaudeScript::result(answer))}));
    bot->server.addFile(QStringLiteral("single"), QStringLiteral("photos/single.jpg"), "single");
    bot->server.addFile(QStringLiteral("grouped"), QStringLiteral("media/grouped.bin"), "grouped");

    if (kind == QLatin1String("photo"))
        bot->server.pushMessage(FakeBotApiServer::inMediaGroup(
            FakeBotApiServer::photoMessage(chatId, {QStringLiteral("grouped")}), QStringLiteral("9")));
    else
        bot->server.pushMessage(FakeBotApiServer::inMediaGroup(
            FakeBotApiServer::documentMessage(chatId, QStringLiteral("grouped"), QStringLiteral("g.pdf")), QStringLiteral("9")));
    bot->server.pushMessage(FakeBotApiServer::photoMessage(chatId, {QStringLiteral("single")}));

    QVERIFY(bot->waitForRuns(1));
    QVERIFY(bot->waitForText(busyNotice));
    QCOMPARE(bot->requestedFileIds(), QStringList{QStringLiteral("single")});
    QVERIFY(bot->waitForText(answer));
    QCOMPARE(bot->claude.callCount(), 1);
    QCOMPARE(filesBelow(bot->media()).size(), 1);
    QVERIFY(!bot->lines.contains(QStringLiteral("Processing 1 document(s)")));
}

void TestMediaIntake::serviceGoneWhileMediaWaits_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stopped during the album window") << "stop";
    QTest::newRow("disposed during the album window") << "dispose";
    QTest::newRow("disposed during a download") << "dispose in download";
}

void TestMediaIntake::serviceGoneWhileMediaWaits()
{
    QFETCH(QString, how);
    auto bot = startBot(300ms);
    QVERIFY(bot);
    bot->server.addFile(QStringLiteral("p"), QStringLiteral("photos/p.jpg"), "p");
    bot->server.addFile(QStringLiteral("d"), QStringLiteral("media/d.pdf"), "d");
    QPointer<TelegramBotService> service = bot->manager->service();

    if (how == QLatin1String("dispose in download")) {
        bot->server.injectFault(QStringLiteral("getFile"), Fault::delay(300));
        bot->server.pushMessage(FakeBotApiServer::photoMessage(chatId, {QStringLiteral("p")}));
        QVERIFY(bot->server.waitForCall(QStringLiteral("getFile")));
        bot->manager->dispose();
    } else {
        bot->server.pushMessage(FakeBotApiServer::inMediaGroup(
            FakeBotApiServer::photoMessage(chatId, {QStringLiteral("p")}), QStringLiteral("1")));
        bot->server.pushMessage(FakeBotApiServer::inMediaGroup(
            FakeBotApiServer::documentMessage(chatId, QStringLiteral("d"), QStringLiteral("d.pdf")), QStringLiteral("2")));
        QVERIFY(bot->server.waitForCall(QStringLiteral("getUpdates"), 2));
        QTest::qWait(50); // both taken in
        if (how == QLatin1String("stop"))
            QVERIFY(AsyncTest::settle(bot->manager->stop()).succeeded());
        else
            bot->manager->dispose();
    }
    if (how != QLatin1String("stop"))
        QVERIFY(QTest::qWaitFor([&] { return service.isNull(); }, 3000));
    QTest::qWait(700); // past the window and the slow answer

    QCOMPARE(bot->claude.callCount(), 0);
    QVERIFY(filesBelow(bot->media()).isEmpty());
    if (how != QLatin1String("dispose in download")) {
        QCOMPARE(bot->server.callCount(QStringLiteral("getFile")), 0);
        QVERIFY(!bot->lines.contains(QStringLiteral("Received 1 photo(s) with caption: \"Please analyze these images\"")));
    }
}

void TestMediaIntake::mediaFolderThatIsNotARealFolderIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asLink"); // a link to the folder above; else a plain file
    for (const char *kind : {"photo", "album", "document", "audio"}) {
        QTest::addRow("%s, link to ..", kind) << QString::fromLatin1(kind) << true;
        QTest::addRow("%s, a file", kind) << QString::fromLatin1(kind) << false;
    }
}

void TestMediaIntake::mediaFolderThatIsNotARealFolderIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(bool, asLink);
    // A repository can carry ".telegram-images -> ..": downloads must not land
    // outside the project, nor the clean-up reach there.
    QString outside;
    auto bot = startBot(100ms, [&](const QString &project) {
        outside = _home.writeFile(QFileInfo(project).path() + QStringLiteral("/1700000000000_old.pdf"), "keep");
        QFile file(outside);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        const QString media = project + QStringLiteral("/.telegram-images");
        if (asLink)
            QVERIFY(QFile::link(QStringLiteral(".."), media));
        else
            _home.writeFile(media, "not a folder");
    });
    QVERIFY(bot);
    bot->server.addFile(QStringLiteral("f"), QStringLiteral("files/f.pdf"), "bytes");
    if (kind == QLatin1String("photo")) {
        bot->server.pushMessage(FakeBotApiServer::photoMessage(chatId, {QStringLiteral("f")}));
    } else if (kind == QLatin1String("album")) {
        for (int i = 0; i < 2; ++i)
            bot->server.pushMessage(FakeBotApiServer::inMediaGroup(
                FakeBotApiServer::photoMessage(chatId, {QStringLiteral("f")}), QStringLiteral("5")));
    } else if (kind == QLatin1String("document")) {
        bot->server.pushMessage(FakeBotApiServer::documentMessage(chatId, QStringLiteral("f"), QStringLiteral("f.pdf")));
    } else {
        bot->server.pushMessage(FakeBotApiServer::audioMessage(chatId, QStringLiteral("f"), QStringLiteral("f.m4a"),
                                                               std::nullopt));
    }
    const QString refusal = asLink
        ? QStringLiteral("Error: .telegram-images in the project folder is a link; media are only saved in a real folder.")
        : QStringLiteral("Error: .telegram-images in the project folder is not a folder.");
    QVERIFY2(bot->waitForText(refusal), qPrintable(bot->sentTexts().join(QLatin1Char('|'))));
    QTest::qWait(100);
    QCOMPARE(bot->claude.callCount(), 0);
    QCOMPARE(bot->server.callCount(QStringLiteral("getFile")), 0);
    QCOMPARE(readAll(outside), QByteArray("keep")); // the clean-up at start left it alone
    QCOMPARE(QDir(QFileInfo(outside).path()).entryList(QDir::Files).size(), 1);
}

QTEST_GUILESS_MAIN(TestMediaIntake)
#include "tst_mediaintake.moc"
