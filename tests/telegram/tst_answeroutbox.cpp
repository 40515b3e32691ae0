// The outbox of answers: the file as written and read back (leniently, bounded),
// and an answer that waits for the network surviving a SIGKILL of the program
// that held it, delivered late at the bot's next start.

#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"
#include "settings/AppSettings.h"
#include "settings/ProjectDataFolder.h"
#include "settings/SettingsManager.h"
#include "support/ChildProcesses.h"
#include "telegram/AnswerOutbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <signal.h>

using json = nlohmann::json;
using Fault = FakeBotApiServer::Fault;

namespace {

constexpr qint64 chat = 1609506098; // the fake server's default sender, in their private chat
const QDateTime now = QDateTime(QDate(2027, 1, 2), QTime(14, 2), Qt::UTC);

QByteArray pieceLine(qint64 id, const QString &text, const QDateTime &readyAt, qint64 answerId = 0)
{
    return QByteArray::fromStdString(json{{"id", id}, {"answer", answerId ? answerId : id}, {"chat", chat},
                                          {"ready", readyAt.toString(Qt::ISODateWithMs).toStdString()},
                                          {"text", text.toStdString()}}
                                         .dump())
           + '\n';
}

QByteArray doneLine(qint64 id)
{
    return QByteArray::fromStdString(json{{"done", id}}.dump()) + '\n';
}

QStringList textsOf(const QList<AnswerOutbox::Piece> &pieces)
{
    QStringList texts;
    for (const AnswerOutbox::Piece &piece : pieces)
        texts << piece.text;
    return texts;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAnswerOutbox : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestHome> _home;
    QStringList _warnings;

    QString folder() const { return _home->filePath(QStringLiteral("data/projects/p")); }
    std::unique_ptr<AnswerOutbox> outbox()
    {
        return std::make_unique<AnswerOutbox>(folder(), [this](const QString &line) { _warnings << line; });
    }
    QString writeOutbox(const QByteArray &content) const
    {
        return _home->writeFile(QStringLiteral("data/projects/p/") + AnswerOutbox::fileName, content);
    }

private slots:
    void init()
    {
        _home.reset(); // first, so that it gives HOME back before the next one takes it
        _home = std::make_unique<TestHome>();
        _warnings.clear();
    }

    void leftOverIsReadLeniently_data();
    void leftOverIsReadLeniently();
    void piecesAreWrittenAtOnceForTheOwnerOnly();
    void theFileIsBounded();
    void projectFolderNamesAreFileNames_data();
    void projectFolderNamesAreFileNames();
    void answerSurvivesAKill();
};

void TestAnswerOutbox::leftOverIsReadLeniently_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected"); // texts, in the order they go out
    QTest::addColumn<QString>("warning");      // a warning that must be logged ("" none)

    const QDateTime hourAgo = now.addSecs(-3600);
    QTest::newRow("oldest first, done pieces left out")
        << pieceLine(2, QStringLiteral("newer"), now.addSecs(-60)) + pieceLine(1, QStringLiteral("older"), hourAgo)
               + pieceLine(3, QStringLiteral("confirmed"), now) + doneLine(3)
        << QStringList{QStringLiteral("older"), QStringLiteral("newer")} << QString();
    QTest::newRow("torn last line passed over")
        << pieceLine(1, QStringLiteral("whole"), hourAgo) + pieceLine(2, QStringLiteral("torn"), hourAgo).chopped(9)
        << QStringList{QStringLiteral("whole")} << QString();
    QTest::newRow("lines that cannot be read passed over")
        << QByteArray("not json\n{\"id\":\"x\",\"chat\":1}\n[1,2]\n") + pieceLine(1, QStringLiteral("fine"), hourAgo)
               + QByteArray("{\"id\":9,\"chat\":1,\"ready\":\"yesterday\",\"text\":\"t\"}\n")
        << QStringList{QStringLiteral("fine")}
        << QStringLiteral("Outbox: 4 line(s) that could not be read were passed over");
    QTest::newRow("text not UTF-8 and a lone surrogate read as U+FFFD")
        << QByteArray("{\"id\":1,\"chat\":1609506098,\"ready\":\"2027-01-02T13:00:00.000Z\",\"text\":\"a\xff\\ud83d\"}\n")
        << QStringList{QStringLiteral("a\uFFFD\uFFFD")} << QString();
    QTest::newRow("older than 24 hours dropped, with a log line")
        << pieceLine(1, QStringLiteral("stale"), now.addSecs(-25 * 3600))
               + pieceLine(2, QStringLiteral("23 hours old"), now.addSecs(-23 * 3600))
        << QStringList{QStringLiteral("23 hours old")}
        << QStringLiteral("Outbox: 1 answer piece(s) older than 24 hours dropped");
}

void TestAnswerOutbox::leftOverIsReadLeniently()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QFETCH(QString, warning);
    const QString path = writeOutbox(content);

    QCOMPARE(textsOf(outbox()->takeLeftOver(now)), expected);
    if (!warning.isEmpty())
        QVERIFY2(_warnings.contains(warning), qPrintable(_warnings.join(QLatin1Char('\n'))));
    else
        QCOMPARE(_warnings, QStringList());
    // The file keeps only what is still to go, so a second start finds the same.
    QCOMPARE(textsOf(outbox()->takeLeftOver(now)), expected);
    QCOMPARE(TestHome::modeOf(path), 0600);
}

void TestAnswerOutbox::piecesAreWrittenAtOnceForTheOwnerOnly()
{
    auto box = outbox();
    const QDateTime readyAt = QDateTime::currentDateTime();
    const QList<AnswerOutbox::Piece> pieces =
        box->record(chat, {QStringLiteral("first piece"), QStringLiteral("second piece")}, readyAt);
    QCOMPARE(pieces.size(), 2);
    QVERIFY(pieces[0].id != 0 && pieces[1].id > pieces[0].id);
    QCOMPARE(pieces[1].answerId, pieces[0].id);

    // Another reader sees both lines while the outbox is still open: nothing
    // waits in a buffer of this process.
    const QString path = folder() + QLatin1Char('/') + AnswerOutbox::fileName;
    const QByteArray written = contentOf(path);
    QVERIFY(written.contains("first piece") && written.contains("second piece"));
    QCOMPARE(TestHome::modeOf(path), 0600);
    QCOMPARE(TestHome::modeOf(folder()), 0700);

    // The first confirmed: only the second is left for a next start, as one answer.
    box->markDone(pieces[0].id);
    const QList<AnswerOutbox::Piece> left = outbox()->takeLeftOver();
    QCOMPARE(textsOf(left), QStringList{QStringLiteral("second piece")});
    QCOMPARE(left[0].answerId, pieces[0].id);
    QCOMPARE(left[0].readyAt.toMSecsSinceEpoch(), readyAt.toMSecsSinceEpoch());

    // Everything confirmed: the file is empty again rather than growing.
    auto next = outbox();
    const QList<AnswerOutbox::Piece> again = next->takeLeftOver();
    next->markDone(again[0].id);
    QCOMPARE(contentOf(path), QByteArray());
    QVERIFY(!next->hasPending());
    QCOMPARE(_warnings, QStringList());
}

void TestAnswerOutbox::theFileIsBounded()
{
    // A file larger than the bound is read only up to it.
    const QString big(4000, QLatin1Char('x'));
    QByteArray content;
    qint64 id = 0;
    while (content.size() < AnswerOutbox::maxFileBytes + 100000)
        content += pieceLine(++id, big, now.addSecs(-60));
    writeOutbox(content);
    const QList<AnswerOutbox::Piece> left = outbox()->takeLeftOver(now);
    QVERIFY(!left.isEmpty());
    QVERIFY(left.size() < id);
    QVERIFY(_warnings.contains(QStringLiteral("Outbox is larger than 10485760 bytes: the rest is passed over")));

    // Answers still waiting fill it: a new one is sent without being kept.
    _warnings.clear();
    auto box = outbox();
    (void)box->takeLeftOver(now);
    const QString path = folder() + QLatin1Char('/') + AnswerOutbox::fileName;
    const QList<AnswerOutbox::Piece> refused = box->record(chat, {QString(200000, QLatin1Char('y'))}, now);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused[0].id, 0);
    QVERIFY(_warnings.contains(QStringLiteral("Outbox is full: an answer is sent without being kept")));
    QVERIFY(QFileInfo(path).size() <= AnswerOutbox::maxFileBytes);
}

void TestAnswerOutbox::projectFolderNamesAreFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << QStringLiteral("My app_2-b") << QStringLiteral("My app_2-b");
    QTest::newRow("a path") << QStringLiteral("../../etc") << QStringLiteral("%2E%2E%2F%2E%2E%2Fetc");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("%2E");
    QTest::newRow("empty") << QString() << QStringLiteral("%");
    QTest::newRow("non-ASCII") << QStringLiteral("Café") << QStringLiteral("Caf%C3%A9");
}

void TestAnswerOutbox::projectFolderNamesAreFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QCOMPARE(ProjectDataFolder::path(name, QStringLiteral("/data")), QStringLiteral("/data/projects/") + folder);
    // A long name is cut, and two long names that share their start stay apart.
    const QString longName(300, QLatin1Char('n'));
    const QString a = ProjectDataFolder::fileName(longName + name);
    QVERIFY(a.size() <= 200);
    QVERIFY(a != ProjectDataFolder::fileName(longName + QStringLiteral("other")));
}

void TestAnswerOutbox::answerSurvivesAKill()
{
    FakeClaudeScript claude;
    claude.setInteractive(
        // Slow enough for the network to go first.
        json::array({json::array({FakeClaudeScript::sleepMs(1500),
                                  FakeClaudeScript::event(FakeClaudeScript::result(QStringLiteral("Kept through a kill")))})}));
    _home->installFakeClaude();
    const QString project = _home->filePath(QStringLiteral("project"));
    QDir().mkpath(project);
    FakeBotApiServer server;
    AppSettingsChanges changes;
    changes.projects = QList<ProjectConfig>{
        ProjectConfig{QStringLiteral("Kill test"), project, FakeBotApiServer::defaultToken, QString::number(chat)}};
    const AppSettings settings = AppSettings().copyWith(changes);
    _home->writeFile(SettingsManager::applicationSupportFolder() + QLatin1Char('/') + SettingsManager::fileName,
                     QByteArray::fromStdString(settings.toJson().dump()));
    const QString outboxPath = ProjectDataFolder::path(QStringLiteral("Kill test")) + QLatin1Char('/') + AnswerOutbox::fileName;

    // The program as shipped, without a window, against the fake server.
    const auto startProgram = [&](QProcess &program) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("PV_TEST_TELEGRAM_API_SERVER"), server.url().toString());
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        const int polls = server.callCount(QStringLiteral("getUpdates"));
        program.start(QStringLiteral(PV_TEST_APP), {QStringLiteral("--headless"), QStringLiteral("--all")});
        return server.waitForCall(QStringLiteral("getUpdates"), polls + 1, 15000);
    };
    const auto sentTexts = [&] {
        QStringList texts;
        for (const auto &call : server.calls(QStringLiteral("sendMessage"))) {
            if (call.sentMessageId != 0)
                texts << call.str("text");
        }
        return texts;
    };

    QProcess first;
    QVERIFY(startProgram(first));
    server.pushMessage(FakeBotApiServer::textMessage(chat, QStringLiteral("hello")));
    QVERIFY(QTest::qWaitFor([&] { return sentTexts().contains(QStringLiteral("Thinking...")); }, 10000));
    // The network goes: the answer is tried, and waits.
    server.injectFault(QStringLiteral("sendMessage"), Fault::dropConnection(), -1);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<FakeBotApiServer::Call> calls = server.calls(QStringLiteral("sendMessage"));
            return std::any_of(calls.begin(), calls.end(),
                               [](const auto &call) { return call.str("text") == QStringLiteral("Kept through a kill"); });
        },
        10000));
    QVERIFY(contentOf(outboxPath).contains("Kept through a kill"));
    QCOMPARE(TestHome::modeOf(outboxPath), 0600);
    const QList<qint64> children = ChildProcesses::of(first.processId());
    ::kill(first.processId(), SIGKILL);
    // The event loop runs meanwhile: a try the process wrote just before it
    // died is read (and dropped) while the network is still away.
    QVERIFY(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning; }, 5000));
    ChildProcesses::killAll(children); // the chat's claude, left without its parent
    QTest::qWait(300);
    QVERIFY(!sentTexts().contains(QStringLiteral("Kept through a kill")));

    // Next start, with the network back: the answer goes first, said to be late.
    server.clearFaults();
    QProcess second;
    QVERIFY(startProgram(second));
    QVERIFY(QTest::qWaitFor([&] { return sentTexts().contains(QStringLiteral("Kept through a kill")); }, 10000));
    const QStringList texts = sentTexts();
    const qsizetype answer = texts.indexOf(QStringLiteral("Kept through a kill"));
    QVERIFY2(answer > 0 && texts.at(answer - 1).startsWith(QStringLiteral("Delivered late: the answer was ready at ")),
             qPrintable(texts.join(QLatin1Char('|'))));
    QCOMPARE(texts.count(QStringLiteral("Kept through a kill")), 1);
    // Confirmed: nothing waits any more.
    QTRY_COMPARE(contentOf(outboxPath), QByteArray());
    second.terminate();
    QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
}

QTEST_GUILESS_MAIN(TestAnswerOutbox)
#include "tst_answeroutbox.moc"
