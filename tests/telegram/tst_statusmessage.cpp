// The live status message against the fake Bot API server over real HTTP.
// Timings are shortened, with the product's ratios: the phrase schedule runs
// in units of a fifth of the phrase interval, and the throttle cases keep the
// arrival of an activity at a third of the throttle period.

#include "support/AsyncTest.h"
#include "support/FakeBotApiServer.h"
#include "support/TestHome.h"
#include "telegram/DynamicStatusMessage.h"
#include "telegram/ChatSender.h"
#include "telegram/TelegramClient.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using Fault = FakeBotApiServer::Fault;

namespace {

const qint64 chatId = 1609506098;
const QString editMethod = QStringLiteral("editMessageText");
const QString deleteMethod = QStringLiteral("deleteMessage");

// Short timeouts and backoffs let a failing call run out of attempts in a fraction of a second,
// well inside the limits the tests wait for.
TelegramClient::Options quickOptions()
{
    TelegramClient::Options options;
    options.requestTimeout = 2s;
    options.initialBackoff = 10ms;
    options.maxBackoff = 20ms;
    options.maxRetryAfter = 20ms;
    options.sendAttempts = 2;
    return options;
}

// Builds the expected text from the product's own prefix, so most checks follow a change of that
// prefix. The throttle test spells the prefix out once, which pins its actual wording.
QString activity(const QString &text)
{
    return DynamicStatusMessage::activityPrefix() + text;
}

struct Edit
{
    qint64 atMs; // arrival at the server, since the fixture was made
    QString text;
};

// A client, the "Thinking..." message it sent, and every edit and deletion
// of that message with its time of arrival.
struct StatusFixture
{
    // Sends the first message before any status exists, because the status needs the id of a
    // message to edit. The client reads the token and address in the initialiser list, so the
    // server must already be constructed.
    StatusFixture()
        : client(std::make_unique<TelegramClient>(server.token(), server.url(), quickOptions()))
    {
        sender.setClient(client.get());
        // The lambda keeps a pointer to the fixture, so a fixture must stay where it was built;
        // the tests hold it as a local variable.
        QObject::connect(&server, &FakeBotApiServer::callReceived, &server, [this](const QString &method) {
            if (method == editMethod) {
                // The arguments are copied while the call is being reported, since a later edit
                // would replace the last call.
                const auto call = server.lastCall(editMethod);
                edits.append({clock.elapsed(), call.str("text")});
                editTargets.append({call.integer("chat_id"), call.integer("message_id")});
            }
        });
        const auto sent = AsyncTest::settle(client->sendMessage(chatId, QStringLiteral("Thinking...")));
        // A QVERIFY here would only return from the constructor and let the test go on with
        // message id 0, so a failure ends the whole run.
        if (!sent.succeeded())
            qFatal("sending the first status text failed: %s", qPrintable(sent.error));
        messageId = sent.value->messageId;
        // Starting the clock here makes it valid, which the restart in makeStatus needs.
        clock.start();
    }

    // The status keeps working through the fixture's sender, so it must be destroyed before the
    // fixture. Declaring it after the fixture in each test ensures that.
    std::unique_ptr<DynamicStatusMessage> makeStatus(std::chrono::milliseconds phraseInterval,
                                                     std::chrono::milliseconds throttle)
    {
        // Time zero becomes the creation of the status, which is also where its throttle period
        // and phrase schedule begin. Restarting before construction means a recorded time is never
        // shorter than the time the status has lived.
        clock.restart();
        return std::make_unique<DynamicStatusMessage>(&sender, chatId, messageId, phraseInterval, throttle);
    }

    QStringList editTexts() const
    {
        QStringList texts;
        for (const Edit &edit : edits)
            texts << edit.text;
        return texts;
    }

    // The order of these members matters: the client is built from the server, and the sender,
    // which points at the client, is destroyed before it.
    FakeBotApiServer server;
    std::unique_ptr<TelegramClient> client;
    ChatSender sender{ChatSender::Limits{}};
    qint64 messageId = 0;
    QElapsedTimer clock;
    QList<Edit> edits;
    // Chat id and message id of each edit, at the same index as its entry in edits.
    QList<QPair<qint64, qint64>> editTargets;
};

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in _data. The tests that use the server build their own fixture, so counts and edits
// start empty every time.
class TestStatusMessage : public QObject
{
    Q_OBJECT
    TestHome _home; // the client's retry notes go to the log under this home

private slots:
    void phraseSchedule_data();
    void phraseSchedule();
    void phrasesEditOnlyWhenThePhraseChanges_data();
    void phrasesEditOnlyWhenThePhraseChanges();
    void activityEditsAreThrottledAndCoalesced();
    void activityAfterTheThrottlePeriodShowsAtOnce();
    void neverReturnsToPhrasesAfterAnActivity();
    void cancelStopsAllEdits();
    void deleteRemovesTheMessageAndIgnoresFailures_data();
    void deleteRemovesTheMessageAndIgnoresFailures();
    void deleteWithoutClientDoesNothing();
};

// Rows such as 4 and 5, 14 and 15 or 599 and 600 stand on both sides of a change, so a limit that
// is off by one second fails.
void TestStatusMessage::phraseSchedule_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("phrase");

    // A row value must have exactly the type of its column; a bare 0 would be an int and be
    // rejected, hence the casts.
    QTest::newRow("start") << qint64(0) << "Thinking...";
    QTest::newRow("4 s") << qint64(4) << "Thinking...";
    QTest::newRow("5 s") << qint64(5) << "Working on it...";
    QTest::newRow("14 s") << qint64(14) << "Working on it...";
    QTest::newRow("15 s") << qint64(15) << "Still working...";
    QTest::newRow("29 s") << qint64(29) << "Still working...";
    QTest::newRow("30 s") << qint64(30) << "This might take a moment...";
    QTest::newRow("60 s") << qint64(60) << "Processing... complex task!";
    QTest::newRow("119 s") << qint64(119) << "Processing... complex task!";
    QTest::newRow("120 s") << qint64(120) << "Still at it... hang tight!";
    QTest::newRow("300 s") << qint64(300) << "This is taking a while...";
    QTest::newRow("599 s") << qint64(599) << "This is taking a while...";
    const QString veryLong = QStringLiteral(
        "This is taking very long. If it seems unreasonable for your request, you can send /cancel");
    QTest::newRow("600 s") << qint64(600) << veryLong;
    // The last phrase has no end.
    QTest::newRow("a day") << qint64(86400) << veryLong;
}

void TestStatusMessage::phraseSchedule()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, phrase);
    QCOMPARE(DynamicStatusMessage::phraseAt(seconds), phrase);
}

// Both rows expect the same three texts. The refused edit still counts as an arrival, so sending
// it again would show up as a fourth.
void TestStatusMessage::phrasesEditOnlyWhenThePhraseChanges_data()
{
    QTest::addColumn<bool>("firstEditFails");
    QTest::newRow("all edits succeed") << false;
    QTest::newRow("failed edit is ignored") << true;
}

// Ticks every interval (5 schedule seconds); the phrase changes at 5, 15 and
// 30, so six ticks give three edits and never the same text twice.
void TestStatusMessage::phrasesEditOnlyWhenThePhraseChanges()
{
    QFETCH(bool, firstEditFails);
    StatusFixture fixture;
    if (firstEditFails)
        fixture.server.injectFault(editMethod, Fault{Fault::Kind::status, 400, 0, 0});
    // One schedule second lasts 20 ms here, so the phrases are due at about 100, 300 and 600 ms.
    // The throttle is shorter than one tick and holds none of them back.
    auto status = fixture.makeStatus(100ms, 60ms);

    // The following phrase is due at 60 schedule seconds, or 1200 ms, so looking at 1000 ms leaves
    // a margin of 200 ms.
    QVERIFY(fixture.server.waitForCall(editMethod, 3, 5000));
    // Up to 50 schedule seconds: no further phrase is due.
    QTest::qWait(std::max<qint64>(0, 1000 - fixture.clock.elapsed()));
    const QStringList expected{QStringLiteral("Working on it..."), QStringLiteral("Still working..."),
                               QStringLiteral("This might take a moment...")};
    QCOMPARE(fixture.editTexts(), expected);
    QCOMPARE(fixture.editTargets.first(), qMakePair(chatId, fixture.messageId));
    // Qt's coarse timers may fire up to 5% early, which makes 95 ms of a 100 ms interval.
    QVERIFY2(fixture.edits.first().atMs >= 95, "first phrase edit came before one interval had passed");
    QVERIFY(!status->isDeleted());
}

// An activity a third of the throttle period after the last edit is shown
// after the other two thirds; the texts that arrive meanwhile replace it, and
// only the newest is shown.
void TestStatusMessage::activityEditsAreThrottledAndCoalesced()
{
    StatusFixture fixture;
    const int throttle = 600;
    // With a phrase interval of a minute no phrase falls due, so every edit seen comes from an
    // activity.
    auto status = fixture.makeStatus(60s, std::chrono::milliseconds(throttle));

    QTest::qWait(throttle / 3);
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    status->updateProgress(QStringLiteral("📖 Reading main.cpp"));
    QTest::qWait(throttle / 6);
    status->updateProgress(QStringLiteral("📖 Reading util.cpp"));
    QTest::qWait(throttle / 6);
    status->updateProgress(QStringLiteral("  ⚡ Running make\n"));
    // About 400 ms have passed since creation and three texts have arrived, yet the period of 600
    // ms is not over.
    QCOMPARE(fixture.edits.size(), 0);

    QVERIFY(fixture.server.waitForCall(editMethod, 1, 3000));
    const qint64 shownAfter = sinceFirst.elapsed();
    // The first activity came at 200 ms and the period ends at 600 ms, so the edit is due 400 ms
    // later; 10 ms are allowed for timer tolerance.
    QVERIFY2(shownAfter >= 2 * throttle / 3 - 10, qPrintable(QStringLiteral("shown after %1 ms").arg(shownAfter)));
    // The spaces and the line break around the last text are gone, and the two earlier texts were
    // never sent.
    QCOMPARE(fixture.editTexts(), QStringList{QStringLiteral("💭 Working…\n└ ⚡ Running make")});

    // The same text again is never edited in; a new one waits a whole period.
    status->updateProgress(QStringLiteral("⚡ Running make"));
    // A blank text is ignored and does not replace the activity on display.
    status->updateProgress(QStringLiteral("   "));
    status->updateProgress(QStringLiteral("✏️ Editing main.cpp"));
    QVERIFY(fixture.server.waitForCall(editMethod, 2, 3000));
    const qint64 gap = fixture.edits[1].atMs - fixture.edits[0].atMs;
    QVERIFY2(gap >= throttle - 15, qPrintable(QStringLiteral("edits %1 ms apart").arg(gap)));
    // One and a half periods are enough for any surplus edit, such as the repeated text, to arrive
    // and spoil the list.
    QTest::qWait(throttle + throttle / 2);
    QCOMPARE(fixture.editTexts(),
             (QStringList{activity(QStringLiteral("⚡ Running make")), activity(QStringLiteral("✏️ Editing main.cpp"))}));
}

void TestStatusMessage::activityAfterTheThrottlePeriodShowsAtOnce()
{
    StatusFixture fixture;
    const int throttle = 300;
    auto status = fixture.makeStatus(60s, std::chrono::milliseconds(throttle));

    QTest::qWait(throttle + 50);
    const qint64 askedAt = fixture.clock.elapsed();
    status->updateProgress(QStringLiteral("📖 Reading README.md"));
    QVERIFY(fixture.server.waitForCall(editMethod, 1, 3000));
    // The activity comes at 350 ms, after the 300 ms period. A wait counted from the activity
    // itself would take 300 ms, so a limit of 150 ms tells the two apart.
    QVERIFY2(fixture.edits[0].atMs - askedAt < throttle / 2, "activity waited although the period was over");
    QCOMPARE(fixture.edits[0].text, activity(QStringLiteral("📖 Reading README.md")));
}

// Phrase interval 20 ms: 600 schedule seconds pass after 2.4 s.
void TestStatusMessage::neverReturnsToPhrasesAfterAnActivity()
{
    StatusFixture fixture;
    auto status = fixture.makeStatus(20ms, 30ms);

    QVERIFY(fixture.server.waitForCall(editMethod, 1, 3000));
    QCOMPARE(fixture.edits[0].text, QStringLiteral("Working on it..."));
    status->updateProgress(QStringLiteral("⚡ Running cargo test"));
    // Waits for the text and not for a number of edits, because the second phrase, due at 60 ms,
    // may or may not go out before the activity.
    QVERIFY(QTest::qWaitFor([&] { return fixture.editTexts().contains(activity(QStringLiteral("⚡ Running cargo test"))); },
                            3000));

    // By 2800 ms every phrase change is past, the last one at 2400 ms. The lower bound of 0 covers
    // a slow run that is already later than that.
    QTest::qWait(std::max<qint64>(0, 2800 - fixture.clock.elapsed()));
    QVERIFY(fixture.clock.elapsed() >= 2400);
    QCOMPARE(fixture.edits.last().text, activity(QStringLiteral("⚡ Running cargo test")));
    // The first two phrases may precede the activity; any later phrase would mean that the
    // schedule had taken over again.
    for (const Edit &edit : fixture.edits)
        QVERIFY2(edit.text.startsWith(DynamicStatusMessage::activityPrefix()) || edit.text == QStringLiteral("Working on it...")
                     || edit.text == QStringLiteral("Still working..."),
                 qPrintable(edit.text));
}

void TestStatusMessage::cancelStopsAllEdits()
{
    StatusFixture fixture;
    auto status = fixture.makeStatus(40ms, 300ms);

    status->updateProgress(QStringLiteral("📖 Reading main.cpp")); // waits for the throttle period
    // Cancelling has to drop the activity already waiting, and the update after it must not start
    // a new wait.
    status->cancel();
    status->updateProgress(QStringLiteral("⚡ Running make"));
    QTest::qWait(700); // past the throttle period and 85 schedule seconds of phrases

    QCOMPARE(fixture.edits.size(), 0);
    // Cancelling leaves the message in the chat; only deleteMessage removes it.
    QCOMPARE(fixture.server.callCount(deleteMethod), 0);
    QVERIFY(status->isStopped());
    QVERIFY(!status->isDeleted());
}

void TestStatusMessage::deleteRemovesTheMessageAndIgnoresFailures_data()
{
    // An empty value means no fault. The other rows cover a refusal by the server and a connection
    // that breaks without an answer.
    QTest::addColumn<std::optional<Fault>>("fault");
    QTest::newRow("deleted") << std::optional<Fault>();
    QTest::newRow("message too old to delete") << std::optional<Fault>(Fault{Fault::Kind::status, 400, 0, 0});
    QTest::newRow("connection dropped") << std::optional<Fault>(Fault::dropConnection());
}

void TestStatusMessage::deleteRemovesTheMessageAndIgnoresFailures()
{
    QFETCH(std::optional<Fault>, fault);
    StatusFixture fixture;
    if (fault)
        fixture.server.injectFault(deleteMethod, *fault, -1);
    auto status = fixture.makeStatus(40ms, 300ms);

    status->updateProgress(QStringLiteral("📖 Reading main.cpp")); // pending when the answer comes
    const auto deleted = AsyncTest::settle(status->deleteMessage(), 5000);
    QVERIFY(deleted.finished);
    // The result is a success even when the server refuses, so a caller need not handle a failed
    // deletion.
    QVERIFY2(deleted.succeeded(), qPrintable(deleted.error));
    // This holds in the failing rows too: the flag says that the status is done with its message,
    // not that the server removed it.
    QVERIFY(status->isDeleted());
    QVERIFY(status->isStopped());

    // A failed deletion may be tried again, so the exact number of calls is left open.
    QVERIFY(fixture.server.callCount(deleteMethod) >= 1);
    const auto call = fixture.server.lastCall(deleteMethod);
    QCOMPARE(call.integer("chat_id"), chatId);
    QCOMPARE(call.integer("message_id"), fixture.messageId);

    status->updateProgress(QStringLiteral("⚡ Running make"));
    // Longer than the 300 ms throttle and several phrase intervals, so the activity pending before
    // the deletion, the late one and any phrase would have shown by now.
    QTest::qWait(500);
    QCOMPARE(fixture.edits.size(), 0);
}

void TestStatusMessage::deleteWithoutClientDoesNothing()
{
    StatusFixture fixture;
    auto status = fixture.makeStatus(40ms, 300ms);
    // The client goes away while the status is still alive, so the deletion finds nothing to send
    // through.
    fixture.client.reset();

    const auto deleted = AsyncTest::settle(status->deleteMessage(), 2000);
    // Without a client the deletion still completes with success and marks the status deleted, but
    // no request reaches the server.
    QVERIFY(deleted.succeeded());
    QVERIFY(status->isDeleted());
    QCOMPARE(fixture.server.callCount(deleteMethod), 0);
}

// Provides the event loop that the timers and network calls need, without requiring a display.
QTEST_GUILESS_MAIN(TestStatusMessage)
#include "tst_statusmessage.moc"
