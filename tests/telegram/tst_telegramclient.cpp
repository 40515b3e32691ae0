// The Bot API client against the fake Bot API server over real HTTP.

#include "support/AsyncTest.h"
#include "support/FakeBotApiServer.h"
#include "support/TestHome.h"
#include "telegram/TelegramClient.h"
#include "telegram/TelegramJson.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

#include <limits>
#include <memory>

using namespace std::chrono_literals;
using Fault = FakeBotApiServer::Fault;

namespace {

TelegramClient::Options quickOptions()
{
    TelegramClient::Options options;
    options.pollTimeoutSeconds = 5;
    options.requestTimeout = 2s;
    options.initialBackoff = 10ms;
    options.maxBackoff = 40ms;
    options.maxRetryAfter = 20ms;
    options.sendAttempts = 3;
    options.conflictLimit = 3;
    return options;
}

QByteArray readSample(const QString &name)
{
    QFile file(TestHome::samplesDir() + QStringLiteral("/telegram/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing sample %s", qPrintable(name));
    return file.readAll();
}

// A client polling the fake server, with everything its handlers saw.
struct PollingClient
{
    explicit PollingClient(FakeBotApiServer &server, TelegramClient::Options options = quickOptions(),
                           const QString &token = QString())
        : client(std::make_unique<TelegramClient>(token.isEmpty() ? server.token() : token, server.url(), options))
    {
        client->onMessage([this](const TgMessage &message) {
            messages.append(message);
            order << QStringLiteral("message");
        });
        client->onCallbackQuery([this](const TgCallbackQuery &query) { queries.append(query); });
        client->onGenerationStopped([this](const TgGenerationStopped &stop) { stops.append(stop); });
    }
    void start() { run = AsyncTest::start(client->startPolling()); }

    std::unique_ptr<TelegramClient> client;
    QList<TgMessage> messages;
    QList<TgCallbackQuery> queries;
    QList<TgGenerationStopped> stops;
    QStringList order;
    std::shared_ptr<AsyncTest::Outcome<void>> run;
};

} // namespace

class TestTelegramClient : public QObject
{
    Q_OBJECT
    TestHome _home; // the client's retry notes go to the log under this home

private slots:
    void pollingDeliversUpdatesAndConfirmsThem();
    void parsesRealCaptures();
    void commandMatching_data();
    void commandMatching();
    void stopEndsPollingAtOnce_data();
    void stopEndsPollingAtOnce();
    void stopRightAfterStartIsSafe();
    void transientFailuresDoNotEndPolling_data();
    void transientFailuresDoNotEndPolling();
    void fatalFailuresEndPolling_data();
    void fatalFailuresEndPolling();
    void unreadableUpdatesArePassedOver_data();
    void unreadableUpdatesArePassedOver();
    void onlyTheUpdateThatCannotBeReadIsLost_data();
    void onlyTheUpdateThatCannotBeReadIsLost();
    void highestUpdateIdIsHandledOnce();
    void membersOfAnotherTypeReadAsEmpty_data();
    void membersOfAnotherTypeReadAsEmpty();
    void getMeTakesAnyMemberTypes();
    void sendMessageOptions();
    void entitiesAreCheckedAsTheBotApiChecksThem_data();
    void entitiesAreCheckedAsTheBotApiChecksThem();
    void sendsWaitOutRateLimits();
    void messageDrafts_data();
    void messageDrafts();
    void stopOfADraftReachesItsHandler();
    void sendPhotoUploadsTheFile();
    void getFileAndDownload();
    void errorsNeverContainTheToken();
    void deletingTheClientMidFlightIsSafe();
};

void TestTelegramClient::pollingDeliversUpdatesAndConfirmsThem()
{
    FakeBotApiServer server;
    PollingClient polling(server);
    polling.start();
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));
    QCOMPARE(server.callCount(QStringLiteral("getMe")), 1);
    QCOMPARE(polling.client->botUsername(), FakeBotApiServer::defaultBotUsername);

    const FakeBotApiServer::Call first = server.lastCall(QStringLiteral("getUpdates"));
    QCOMPARE(first.integer("timeout"), 5);
    QCOMPARE(first.str("allowed_updates"), QStringLiteral("[\"message\",\"callback_query\",\"stopped_message_generation\"]"));
    QVERIFY(!first.has("offset"));

    server.pushMessage(FakeBotApiServer::textMessage(42, QStringLiteral("one")));
    const qint64 lastId = server.pushMessage(FakeBotApiServer::textMessage(42, QStringLiteral("two")));
    QVERIFY(QTest::qWaitFor([&] { return polling.messages.size() == 2; }, 5000));
    QCOMPARE(polling.messages[0].text.value_or(QString()), QStringLiteral("one"));
    QCOMPARE(polling.messages[1].chat->id, 42);

    // The next poll confirms what was handed over.
    QVERIFY(QTest::qWaitFor([&] { return server.lastCall(QStringLiteral("getUpdates")).integer("offset") == lastId + 1; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return server.pendingUpdates() == 0; }, 5000));
    QVERIFY(polling.client->isPolling());

    QVERIFY(AsyncTest::settle(polling.client->stop()).succeeded());
    QVERIFY(AsyncTest::waitFor(polling.run, 2000));
    QVERIFY(polling.run->succeeded());
    QVERIFY(!polling.client->isPolling());
    QCOMPARE(polling.messages.size(), 2);
}

void TestTelegramClient::parsesRealCaptures()
{
    FakeBotApiServer server;
    server.queueRawGetUpdatesAnswer(readSample(QStringLiteral("getUpdates_2026_text_voice_photos_media_group_documents.json")));
    server.queueRawGetUpdatesAnswer(readSample(QStringLiteral("getUpdates_callback_query.json")));
    PollingClient polling(server);
    polling.start();
    QVERIFY(QTest::qWaitFor([&] { return polling.messages.size() == 6 && polling.queries.size() == 1; }, 5000));

    const TgMessage &text = polling.messages[0];
    QCOMPARE(text.messageId, 55);
    QCOMPARE(text.text.value_or(QString()), QStringLiteral("wewew"));
    QCOMPARE(text.from->id, 1609506098);
    QCOMPARE(text.from->username.value_or(QString()), QStringLiteral("g_booking"));
    QCOMPARE(text.chat->id, Q_INT64_C(-1003986727769));

    const TgMessage &voice = polling.messages[1];
    QVERIFY(!voice.text && !voice.caption && voice.photo.isEmpty() && !voice.document && !voice.audio);

    const TgMessage &photo = polling.messages[3];
    QCOMPARE(photo.photo.size(), 4);
    QCOMPARE(photo.photo.last().width, 720);
    QVERIFY(photo.photo.last().fileId.startsWith(QStringLiteral("AgACAgQAAyEFAATtoKNZAAM6")));
    QCOMPARE(photo.caption.value_or(QString()), QStringLiteral("OK - some mages"));

    const TgMessage &document = polling.messages[5];
    QCOMPARE(document.mediaGroupId.value_or(QString()), QStringLiteral("14215776976937444"));
    QCOMPARE(document.document->fileName.value_or(QString()), QStringLiteral("ChatGPT Image Apr 22, 2026, 06_37_37 AM.png"));
    QCOMPARE(document.document->mimeType.value_or(QString()), QStringLiteral("image/png"));
    QCOMPARE(document.caption.value_or(QString()), QStringLiteral("rrrrrrrrrrrr"));

    const TgCallbackQuery &query = polling.queries[0];
    QCOMPARE(query.id, QStringLiteral("528936832932263427"));
    QCOMPARE(query.from.id, 123152703);
    QCOMPARE(query.data.value_or(QString()), QStringLiteral("/confirm"));
    QCOMPARE(query.message->chat->id, 123152703);
    QVERIFY(query.message->from->isBot);

    // The offset moves past the captured update ids.
    QVERIFY(QTest::qWaitFor([&] { return server.lastCall(QStringLiteral("getUpdates")).integer("offset") == 622582835; }, 5000));
    QVERIFY(AsyncTest::settle(polling.client->stop()).succeeded());
}

void TestTelegramClient::commandMatching_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("bare command") << "/start" << true;
    QTest::newRow("with arguments") << "/start now please" << true;
    QTest::newRow("addressed to this bot") << "/start@el_mon_test_bot" << true;
    QTest::newRow("addressed, user name in other case") << "/start@El_Mon_Test_Bot" << true;
    QTest::newRow("addressed with arguments") << "/start@el_mon_test_bot 200" << true;
    QTest::newRow("addressed to another bot") << "/start@other_bot" << false;
    QTest::newRow("longer command") << "/starts" << false;
    QTest::newRow("command in other case") << "/START" << false;
    QTest::newRow("not the first word") << "please /start" << false;
    QTest::newRow("no slash") << "start" << false;
}

void TestTelegramClient::commandMatching()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    FakeBotApiServer server;
    auto client = std::make_unique<TelegramClient>(server.token(), server.url(), quickOptions());
    QStringList order;
    client->onCommand(QStringLiteral("start"), [&](const TgMessage &) { order << QStringLiteral("start"); });
    client->onCommand(QStringLiteral("help"), [&](const TgMessage &) { order << QStringLiteral("help"); });
    client->onMessage([&](const TgMessage &) { order << QStringLiteral("message"); });
    client->onCallbackQuery([&](const TgCallbackQuery &) { order << QStringLiteral("button"); });
    auto run = AsyncTest::start(client->startPolling());

    server.pushMessage(FakeBotApiServer::textMessage(7, text));
    QVERIFY(QTest::qWaitFor([&] { return order.contains(QStringLiteral("message")); }, 5000));
    // Handlers run in the order they were registered; every message reaches the message handler.
    QStringList expected;
    if (matches)
        expected << QStringLiteral("start");
    expected << QStringLiteral("message");
    QCOMPARE(order, expected);
    QVERIFY(AsyncTest::settle(client->stop()).succeeded());
    QVERIFY(AsyncTest::waitFor(run) && run->succeeded());
}

void TestTelegramClient::stopEndsPollingAtOnce_data()
{
    QTest::addColumn<bool>("duringBackoff");
    QTest::newRow("request held by the server") << false;
    QTest::newRow("waiting to retry") << true;
}

void TestTelegramClient::stopEndsPollingAtOnce()
{
    QFETCH(bool, duringBackoff);
    FakeBotApiServer server;
    TelegramClient::Options options = quickOptions();
    options.pollTimeoutSeconds = 30;
    options.initialBackoff = 30s;
    options.maxBackoff = 30s;
    if (duringBackoff)
        server.injectFault(QStringLiteral("getUpdates"), Fault::serverError(503), -1);
    PollingClient polling(server, options);
    polling.start();
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));
    QTest::qWait(50);
    QVERIFY(!polling.run->finished);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(AsyncTest::settle(polling.client->stop(), 3000).succeeded());
    QVERIFY(AsyncTest::waitFor(polling.run, 3000));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(polling.run->succeeded());
    QCOMPARE(server.callCount(QStringLiteral("getUpdates")), 1);
}

// Stopping while the first requests are still being sent aborts replies whose
// coroutines are mid-flight; repeated at varied moments, nothing may crash.
void TestTelegramClient::stopRightAfterStartIsSafe()
{
    FakeBotApiServer server;
    for (int round = 0; round < 40; ++round) {
        PollingClient polling(server);
        polling.start();
        QTest::qWait(round % 8);
        QVERIFY(AsyncTest::settle(polling.client->stop(), 3000).succeeded());
        QVERIFY(AsyncTest::waitFor(polling.run, 3000));
        QTest::qWait(1);
    }
}

void TestTelegramClient::transientFailuresDoNotEndPolling_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("times");
    QTest::newRow("dropped connections") << "getUpdates" << Fault::dropConnection() << 4;
    QTest::newRow("bad gateway") << "getUpdates" << Fault::serverError(502) << 3;
    QTest::newRow("internal error as JSON") << "getUpdates" << Fault{Fault::Kind::status, 500, 0, 0} << 2;
    QTest::newRow("flood limit") << "getUpdates" << Fault::tooManyRequests(1) << 3;
    QTest::newRow("conflicts below the limit") << "getUpdates" << Fault::conflict() << 2;
    QTest::newRow("slow poll answer beyond the limit") << "getUpdates" << Fault::delay(8000) << 1;
    QTest::newRow("getMe failing at first") << "getMe" << Fault::serverError(503) << 3;
}

void TestTelegramClient::transientFailuresDoNotEndPolling()
{
    QFETCH(QString, method);
    QFETCH(Fault, fault);
    QFETCH(int, times);
    FakeBotApiServer server;
    TelegramClient::Options options = quickOptions();
    options.pollTimeoutSeconds = 1; // the slow answer row: the limit is 1 s + the request limit
    options.requestTimeout = 500ms;
    server.injectFault(method, fault, times);
    PollingClient polling(server, options);
    polling.start();

    server.pushMessage(FakeBotApiServer::textMessage(9, QStringLiteral("still there?")));
    QVERIFY(QTest::qWaitFor([&] { return polling.messages.size() == 1; }, 8000));
    QVERIFY(!polling.run->finished);
    QVERIFY(server.callCount(method) > times);
    QVERIFY(AsyncTest::settle(polling.client->stop()).succeeded());
    QVERIFY(AsyncTest::waitFor(polling.run) && polling.run->succeeded());
}

void TestTelegramClient::fatalFailuresEndPolling_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("token rejected by getUpdates") << "getUpdates" << Fault::unauthorized() << -1 << 401;
    QTest::newRow("token rejected by getMe") << "getMe" << Fault::unauthorized() << -1 << 401;
    QTest::newRow("unknown bot") << "getUpdates" << Fault::notFound() << -1 << 404;
    QTest::newRow("conflict that persists") << "getUpdates" << Fault::conflict() << 3 << 409;
}

void TestTelegramClient::fatalFailuresEndPolling()
{
    QFETCH(QString, method);
    QFETCH(Fault, fault);
    QFETCH(int, times);
    QFETCH(int, errorCode);
    FakeBotApiServer server;
    server.injectFault(method, fault, times);
    PollingClient polling(server);
    polling.start();
    QVERIFY(AsyncTest::waitFor(polling.run, 5000));
    QVERIFY(polling.run->failed());
    try {
        std::rethrow_exception(polling.run->exception);
    } catch (const TelegramError &e) {
        QVERIFY(e.isFatal());
        QCOMPARE(e.errorCode(), errorCode);
        QVERIFY(!e.text().contains(server.token()));
    }
    QVERIFY(!polling.client->isPolling());
    if (errorCode == 409)
        QCOMPARE(server.callCount(QStringLiteral("getUpdates")), 3);
}

void TestTelegramClient::unreadableUpdatesArePassedOver_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("delivered"); // texts of the messages handed over from that answer

    const QByteArray message = R"("message":{"message_id":7,"date":1776000000,"chat":{"id":42,"type":"private"},)"
                               R"("from":{"id":1609506098,"is_bot":false,"first_name":"Mark"},)";
    QTest::newRow("bytes that are not UTF-8 read as U+FFFD")
        << QByteArray(R"({"ok":true,"result":[{"update_id":449012300,)" + message + R"("text":"caf)" + "\xff\xfe"
                      + R"("}}]})")
        << QStringList{"caf" + QString(2, QChar(0xFFFD))};
    QTest::newRow("an answer cut off")
        << QByteArray(R"({"ok":true,"result":[{"update_id":449012299,)" + message + R"("text":"a"}},{"update_id":449012300,)"
                      + message + R"("text":"b)")
        << QStringList{};
    QTest::newRow("a member of the wrong type reads as empty")
        << QByteArray(R"({"ok":true,"result":[{"update_id":449012299,"message":{"message_id":6,"chat":{"id":42,"type":"private"},)"
                      R"("from":{"id":5,"is_bot":"no","first_name":"X"},"text":"odd"}},{"update_id":449012300,)"
                      + message + R"("text":"good"}}]})")
        << QStringList{QStringLiteral("odd"), QStringLiteral("good")};
}

void TestTelegramClient::unreadableUpdatesArePassedOver()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, delivered);

    // Telegram sends what was not confirmed again and again: without going past
    // it, no later message would ever arrive.
    FakeBotApiServer server;
    server.serveRawUntilConfirmed(answer, 449012300);
    PollingClient polling(server);
    polling.start();
    server.pushMessage(FakeBotApiServer::textMessage(42, QStringLiteral("after")));
    QVERIFY(QTest::qWaitFor([&] { return !polling.messages.isEmpty() && polling.messages.last().text == QStringLiteral("after"); },
                            5000));
    QStringList texts;
    for (const TgMessage &message : std::as_const(polling.messages))
        texts << message.text.value_or(QString());
    QCOMPARE(texts, delivered + QStringList{QStringLiteral("after")});
    QVERIFY(polling.client->isPolling());
}

void TestTelegramClient::onlyTheUpdateThatCannotBeReadIsLost_data()
{
    QTest::addColumn<QByteArray>("update"); // its members after "update_id"
    QTest::addColumn<QStringList>("delivered");
    QTest::addColumn<bool>("oneByOne"); // asked for again one update at a time

    const auto message = [](const QByteArray &text) {
        return R"("message":{"message_id":7,"date":1776000000,"chat":{"id":42,"type":"private"},)"
               R"("from":{"id":1609506098,"is_bot":false,"first_name":"Mark"},"text":")" + text + R"("})";
    };
    QTest::newRow("a lone surrogate escape is read")
        << message(R"(half \ud83d)") << QStringList{"one", "half " + QString(QChar(0xFFFD)), "two"} << false;
    QTest::newRow("nested far too deep")
        << QByteArray(R"("message":{"message_id":8,"chat":{"id":42,"type":"private"},"entities":)")
               + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
        << QStringList{"one", "two"} << true;
    QTest::newRow("an invalid escape") << message(R"(bad \q)") << QStringList{"one", "two"} << true;
}

void TestTelegramClient::onlyTheUpdateThatCannotBeReadIsLost()
{
    QFETCH(QByteArray, update);
    QFETCH(QStringList, delivered);
    QFETCH(bool, oneByOne);

    // All three come in one answer, which the middle one can make unreadable.
    FakeBotApiServer server;
    server.pushMessage(FakeBotApiServer::textMessage(42, QStringLiteral("one")));
    server.pushUpdateText(update);
    server.pushMessage(FakeBotApiServer::textMessage(42, QStringLiteral("two")));
    PollingClient polling(server);
    polling.start();
    QVERIFY(QTest::qWaitFor([&] { return !polling.messages.isEmpty() && polling.messages.last().text == QStringLiteral("two"); },
                            5000));
    server.pushMessage(FakeBotApiServer::textMessage(42, QStringLiteral("after")));
    QVERIFY(QTest::qWaitFor([&] { return polling.messages.last().text == QStringLiteral("after"); }, 5000));

    QStringList texts;
    for (const TgMessage &message : std::as_const(polling.messages))
        texts << message.text.value_or(QString());
    QCOMPARE(texts, delivered + QStringList{QStringLiteral("after")});
    int single = 0;
    for (const FakeBotApiServer::Call &call : server.calls(QStringLiteral("getUpdates")))
        single += call.integer("limit") == 1 ? 1 : 0;
    QCOMPARE(single > 0, oneByOne);
    QVERIFY(polling.client->isPolling());
    QVERIFY(AsyncTest::settle(polling.client->stop()).succeeded());
}

void TestTelegramClient::highestUpdateIdIsHandledOnce()
{
    // No offset can follow it, so the server keeps sending it.
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    FakeBotApiServer server;
    server.pushUpdate(FakeBotApiServer::Json{{"update_id", highest},
                                             {"message", FakeBotApiServer::textMessage(42, QStringLiteral("last"))}});
    PollingClient polling(server);
    polling.start();
    QVERIFY(QTest::qWaitFor([&] { return polling.messages.size() == 1; }, 5000));
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates"), 4));
    QCOMPARE(polling.messages.size(), 1);
    QCOMPARE(polling.client->nextOffset(), highest);
    for (const FakeBotApiServer::Call &call : server.calls(QStringLiteral("getUpdates")))
        QVERIFY(call.integer("offset") >= 0);
    QVERIFY(AsyncTest::settle(polling.client->stop()).succeeded());
}

namespace {

QString described(const TgUser &user)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(QString::number(user.id), user.isBot ? QStringLiteral("bot") : QStringLiteral("person"), user.firstName,
             user.username.value_or(QStringLiteral("-")));
}

QString described(const TgMessage &message)
{
    QStringList parts{QString::number(message.messageId), message.from ? described(*message.from) : QStringLiteral("-"),
                      message.chat ? QString::number(message.chat->id) + QLatin1Char(' ') + message.chat->type
                                   : QStringLiteral("-"),
                      message.text.value_or(QStringLiteral("-"))};
    for (const TgPhotoSize &size : message.photo)
        parts << QStringLiteral("photo %1 %2x%3").arg(size.fileId).arg(size.width).arg(size.height);
    if (message.document)
        parts << QStringLiteral("document ") + message.document->fileId + QLatin1Char(' ')
                     + message.document->fileName.value_or(QStringLiteral("-"));
    for (auto reply = message.replyToMessage; reply; reply = reply->replyToMessage)
        parts << QStringLiteral("reply ") + QString::number(reply->messageId);
    return parts.join(QStringLiteral(" | "));
}

} // namespace

void TestTelegramClient::membersOfAnotherTypeReadAsEmpty_data()
{
    QTest::addColumn<QByteArray>("object"); // a message
    QTest::addColumn<QString>("read");

    QTest::newRow("as sent") << QByteArray(R"({"message_id":5,"from":{"id":9,"is_bot":true,"first_name":"B","username":"b"},)"
                                           R"("chat":{"id":42,"type":"private"},"text":"hi"})")
                             << "5 | 9 bot B b | 42 private | hi";
    QTest::newRow("texts starting with U+FEFF keep it")
        << QByteArray("{\"message_id\":5,\"from\":{\"id\":9,\"is_bot\":false,\"first_name\":\"\xEF\xBB\xBF" "B\"},"
                      "\"text\":\"\xEF\xBB\xBF" "hi\"}")
        << "5 | 9 person " + QString(QChar(0xFEFF)) + "B - | - | " + QChar(0xFEFF) + "hi";
    QTest::newRow("is_bot a string, id a string")
        << QByteArray(R"({"message_id":"5","from":{"id":"9","is_bot":"yes","first_name":"B"},"text":"hi"})")
        << "0 | 0 person B - | - | hi";
    QTest::newRow("numbers that are no integer this client can hold")
        << QByteArray(R"({"message_id":1.5,"from":{"id":18446744073709551615,"is_bot":1,"first_name":7},)"
                      R"("chat":{"id":-9223372036854775808,"type":5}})")
        << "0 | 0 person  - | -9223372036854775808  | -";
    QTest::newRow("members that should be objects or arrays")
        << QByteArray(R"({"message_id":5,"from":[1],"chat":"42","text":null,"photo":{"file_id":"p"},"document":"d",)"
                      R"("reply_to_message":7})")
        << "5 | - | - | -";
    QTest::newRow("photo sizes beyond an int, a file name that is no string")
        << QByteArray(R"({"message_id":5,"photo":[{"file_id":"p","width":4294967297,"height":-3},"x"],)"
                      R"("document":{"file_id":"d","file_name":["a"]}})")
        << "5 | - | - | - | photo p 0x-3 | document d -";
    QTest::newRow("a reply to a reply: one level, as Telegram sends")
        << QByteArray(R"({"message_id":3,"reply_to_message":{"message_id":2,"reply_to_message":{"message_id":1}}})")
        << "3 | - | - | - | reply 2";
}

void TestTelegramClient::membersOfAnotherTypeReadAsEmpty()
{
    QFETCH(QByteArray, object);
    QFETCH(QString, read);
    const nlohmann::json value = nlohmann::json::parse(object.toStdString());
    QCOMPARE(described(TelegramJson::message(value)), read);
    // Not an object at all: nothing, and no failure.
    QCOMPARE(described(TelegramJson::message(value["message_id"])), QStringLiteral("0 | - | - | -"));
    QCOMPARE(described(TelegramJson::user(value["message_id"])), QStringLiteral("0 person  -"));
}

void TestTelegramClient::getMeTakesAnyMemberTypes()
{
    FakeBotApiServer server;
    server.injectFault(QStringLiteral("getMe"),
                       Fault::rawAnswer(200, R"({"ok":true,"result":{"id":7,"is_bot":"true","first_name":"Bot \ud83d",)"
                                             R"("username":"odd_bot"}})"));
    TelegramClient client(server.token(), server.url(), quickOptions());
    const auto me = AsyncTest::settle(client.getMe());
    QVERIFY2(me.succeeded(), qPrintable(me.error));
    QCOMPARE(described(*me.value), "7 person Bot " + QString(QChar(0xFFFD)) + " odd_bot");
    QCOMPARE(client.botUsername(), QStringLiteral("odd_bot"));
}

void TestTelegramClient::sendMessageOptions()
{
    FakeBotApiServer server;
    TelegramClient client(server.token(), server.url(), quickOptions());

    TgSendOptions options;
    options.parseMode = QStringLiteral("Markdown");
    options.disableLinkPreview = true;
    options.inlineKeyboard = TgInlineKeyboard{{TgInlineButton{QStringLiteral("🆕 Start Fresh"), QStringLiteral("session:new")}},
                                              {TgInlineButton{QStringLiteral("1️⃣ Resume (5m ago)"), QStringLiteral("session:abc")}}};
    const auto first = AsyncTest::settle(client.sendMessage(275808073, QStringLiteral("*Hello* ✓"), options));
    QVERIFY2(first.succeeded(), qPrintable(first.error));
    const auto second = AsyncTest::settle(client.sendMessage(275808073, QStringLiteral("plain")));
    QVERIFY(second.succeeded());
    QVERIFY(second.value->messageId > first.value->messageId);
    QCOMPARE(first.value->chat->id, 275808073);

    const auto calls = server.calls(QStringLiteral("sendMessage"));
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].integer("chat_id"), 275808073);
    QCOMPARE(calls[0].str("text"), QStringLiteral("*Hello* ✓"));
    QCOMPARE(calls[0].str("parse_mode"), QStringLiteral("Markdown"));
    QCOMPARE(calls[0].str("link_preview_options"), QStringLiteral("{\"is_disabled\":true}"));
    const QString keyboard = QStringLiteral("{\"inline_keyboard\":[[{\"callback_data\":\"session:new\",\"text\":\"🆕 Start Fresh\"}],"
                                            "[{\"callback_data\":\"session:abc\",\"text\":\"1️⃣ Resume (5m ago)\"}]]}");
    QCOMPARE(calls[0].str("reply_markup"), keyboard);
    QVERIFY(!calls[1].has("parse_mode") && !calls[1].has("reply_markup") && !calls[1].has("link_preview_options"));

    const auto others = AsyncTest::settle(client.editMessageText(275808073, 2746, QStringLiteral("edited")));
    QVERIFY(others.succeeded());
    QCOMPARE(server.lastCall(QStringLiteral("editMessageText")).integer("message_id"), 2746);
    QVERIFY(AsyncTest::settle(client.deleteMessage(275808073, 2746)).succeeded());
    QVERIFY(AsyncTest::settle(client.sendChatAction(275808073, QStringLiteral("typing"))).succeeded());
    QCOMPARE(server.lastCall(QStringLiteral("sendChatAction")).str("action"), QStringLiteral("typing"));
    QVERIFY(AsyncTest::settle(client.answerCallbackQuery(QStringLiteral("99"), QStringLiteral("Not authorized"))).succeeded());
    QCOMPARE(server.lastCall(QStringLiteral("answerCallbackQuery")).str("text"), QStringLiteral("Not authorized"));
    QVERIFY(AsyncTest::settle(client.answerCallbackQuery(QStringLiteral("100"))).succeeded());
    QVERIFY(!server.lastCall(QStringLiteral("answerCallbackQuery")).has("text"));
}

void TestTelegramClient::entitiesAreCheckedAsTheBotApiChecksThem_data()
{
    QTest::addColumn<QList<TgMessageEntity>>("entities");
    QTest::addColumn<QString>("refusal"); // empty: sent

    // "a😀 bc": the emoji's pair is units 1 and 2; six units in all.
    const auto entity = [](const char *type, qsizetype offset, qsizetype length) {
        return TgMessageEntity{QString::fromLatin1(type), offset, length, {}, {}, {}, {}};
    };
    TgMessageEntity pre = entity("pre", 4, 2);
    pre.language = QStringLiteral("python");
    TgMessageEntity link = entity("text_link", 0, 3);
    link.url = QStringLiteral("https://example.org/a_(b)");
    TgMessageEntity date = entity("date_time", 4, 2);
    date.unixTime = 1767441600;
    QTest::newRow("pre, link, date, empty bold") << QList{pre, link, date, entity("bold", 6, 0)} << QString();

    const QString bad = QStringLiteral("Telegram API error 400: Bad Request: ");
    QTest::newRow("runs past the text")
        << QList{entity("bold", 4, 3)}
        << bad + "entity beginning at UTF-16 offset 4 ends after the end of the text at UTF-16 offset 7";
    QTest::newRow("begins past the text")
        << QList{entity("italic", 7, 1)} << bad + "entity begins after the end of the text at UTF-16 offset 7";
    QTest::newRow("negative offset") << QList{entity("code", -1, 2)} << bad + "receive an entity with incorrect offset -1";
    QTest::newRow("begins inside the emoji")
        << QList{entity("bold", 2, 1)} << bad + "entity begins in a middle of a UTF-16 symbol at byte offset 5";
    QTest::newRow("ends inside the emoji")
        << QList{entity("bold", 0, 2)}
        << bad + "entity beginning at UTF-16 offset 0 ends in a middle of a UTF-16 symbol at byte offset 5";
    QTest::newRow("unknown type") << QList{entity("shiny", 0, 1)}
                                  << bad + "can't parse MessageEntity: Unsupported type specified";
    QTest::newRow("link without address")
        << QList{entity("text_link", 0, 1)} << bad + "can't parse MessageEntity: Can't find field \"url\"";
    TgMessageEntity local = link;
    local.url = QStringLiteral("http://localhost:3000");
    QTest::newRow("link to a host Telegram refuses")
        << QList{local} << bad + "entity URL 'http://localhost:3000' is invalid: Wrong HTTP URL";
    QTest::newRow("date without its time")
        << QList{entity("date_time", 0, 1)} << bad + "can't parse MessageEntity: Can't find field \"unix_time\"";
}

void TestTelegramClient::entitiesAreCheckedAsTheBotApiChecksThem()
{
    QFETCH(QList<TgMessageEntity>, entities);
    QFETCH(QString, refusal);
    FakeBotApiServer server;
    TelegramClient client(server.token(), server.url(), quickOptions());

    TgSendOptions options;
    options.entities = entities;
    const auto sent = AsyncTest::settle(client.sendMessage(275808073, QStringLiteral("a😀 bc"), options));
    QCOMPARE(sent.error, refusal);
    QCOMPARE(server.callCount(QStringLiteral("sendMessage")), 1); // a refusal is final
    if (!refusal.isEmpty())
        return;
    const nlohmann::json expected = nlohmann::json::array(
        {{{"type", "pre"}, {"offset", 4}, {"length", 2}, {"language", "python"}},
         {{"type", "text_link"}, {"offset", 0}, {"length", 3}, {"url", "https://example.org/a_(b)"}},
         {{"type", "date_time"}, {"offset", 4}, {"length", 2}, {"unix_time", 1767441600}},
         {{"type", "bold"}, {"offset", 6}, {"length", 0}}});
    QCOMPARE(server.lastCall(QStringLiteral("sendMessage")).params.at("entities").dump(), expected.dump());
}

void TestTelegramClient::sendsWaitOutRateLimits()
{
    FakeBotApiServer server;
    TelegramClient client(server.token(), server.url(), quickOptions());

    server.injectFault(QStringLiteral("sendMessage"), Fault::tooManyRequests(34), 2);
    const auto delivered = AsyncTest::settle(client.sendMessage(1, QStringLiteral("long answer, part 2")));
    QVERIFY2(delivered.succeeded(), qPrintable(delivered.error));
    QCOMPARE(server.callCount(QStringLiteral("sendMessage")), 3);

    server.clearCalls();
    server.injectFault(QStringLiteral("sendMessage"), Fault::tooManyRequests(1), -1);
    const auto refused = AsyncTest::settle(client.sendMessage(1, QStringLiteral("never")));
    QVERIFY(refused.failed());
    QCOMPARE(server.callCount(QStringLiteral("sendMessage")), 3); // sendAttempts
    QVERIFY(refused.error.contains(QStringLiteral("429")));
    server.clearFaults();

    // A failure that may have delivered the message is not repeated.
    server.clearCalls();
    server.injectFault(QStringLiteral("sendMessage"), Fault::dropConnection(), -1);
    QVERIFY(AsyncTest::settle(client.sendMessage(1, QStringLiteral("once"))).failed());
    server.clearFaults();
    QVERIFY(server.callCount(QStringLiteral("sendMessage")) <= 3); // Qt may resend on a fresh connection itself
}

namespace {

struct DraftAnswer
{
    int errorCode = 0; // 0: sent
    QString text;
    std::optional<int> retryAfter;
};

QCoro::Task<DraftAnswer> sendDraft(TelegramClient &client, qint64 chatId, qint64 draftId, QString text)
{
    try {
        co_await client.sendMessageDraft(chatId, draftId, TgDraft{text});
    } catch (const TelegramError &error) {
        co_return DraftAnswer{error.errorCode(), error.text(), error.retryAfter()};
    }
    co_return DraftAnswer{};
}

} // namespace

void TestTelegramClient::messageDrafts_data()
{
    QTest::addColumn<qint64>("chatId");
    QTest::addColumn<bool>("serverKnowsDrafts");
    QTest::addColumn<int>("rateLimitedFor"); // seconds; 0: not
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("private chat") << qint64(275808073) << true << 0 << 0 << QString();
    QTest::newRow("group chat refused")
        << qint64(-1001234567890) << true << 0 << 400
        << QStringLiteral("Telegram API error 400: Bad Request: TEXTDRAFT_PEER_INVALID");
    QTest::newRow("server without the method")
        << qint64(275808073) << false << 0 << 404 << QStringLiteral("Telegram API error 404: Not Found");
    // Tried once: the caller waits, then sends its newest text instead.
    QTest::newRow("rate limited") << qint64(275808073) << true << 7 << 429
                                  << QStringLiteral("Telegram API error 429: Too Many Requests: retry after 7");
}

void TestTelegramClient::messageDrafts()
{
    QFETCH(qint64, chatId);
    QFETCH(bool, serverKnowsDrafts);
    QFETCH(int, rateLimitedFor);
    QFETCH(int, errorCode);
    QFETCH(QString, error);

    FakeBotApiServer server;
    server.setKnowsDrafts(serverKnowsDrafts);
    if (rateLimitedFor > 0)
        server.injectFault(QStringLiteral("sendMessageDraft"), Fault::tooManyRequests(rateLimitedFor), -1);
    TelegramClient client(server.token(), server.url(), quickOptions());

    const auto sent = AsyncTest::settle(sendDraft(client, chatId, 77, QStringLiteral("Here is *the* helper ✓")));
    QVERIFY(sent.finished);
    QCOMPARE(sent.value->errorCode, errorCode);
    QCOMPARE(sent.value->text, error);
    QCOMPARE(sent.value->retryAfter, rateLimitedFor > 0 ? std::optional<int>(rateLimitedFor) : std::nullopt);

    QCOMPARE(server.callCount(QStringLiteral("sendMessageDraft")), 1);
    const FakeBotApiServer::Call call = server.lastCall(QStringLiteral("sendMessageDraft"));
    QCOMPARE(call.integer("chat_id"), chatId);
    QCOMPARE(call.integer("draft_id"), 77);
    QCOMPARE(call.str("text"), QStringLiteral("Here is *the* helper ✓"));
    QCOMPARE(call.params.value("can_stop", false), true);
    QCOMPARE(call.params.value("keep_on_stop", false), true);
    QVERIFY(!call.has("parse_mode"));
}

void TestTelegramClient::stopOfADraftReachesItsHandler()
{
    FakeBotApiServer server;
    PollingClient polling(server);
    polling.start();
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));

    server.pushStoppedMessageGeneration(275808073, 77);
    QVERIFY(QTest::qWaitFor([&] { return polling.stops.size() == 1; }, 5000));
    QCOMPARE(polling.stops[0].chat.id, 275808073);
    QCOMPARE(polling.stops[0].chat.type, QStringLiteral("private"));
    QCOMPARE(polling.stops[0].draftId, 77);
    QVERIFY(polling.messages.isEmpty() && polling.queries.isEmpty());
    QVERIFY(AsyncTest::settle(polling.client->stop()).succeeded());
}

void TestTelegramClient::sendPhotoUploadsTheFile()
{
    FakeBotApiServer server;
    TestHome home;
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += QByteArray(5000, '\0') + QByteArray("\r\n--tail");
    const QString path = home.writeFile(QStringLiteral("shots/screen shot.png"), bytes);
    TelegramClient client(server.token(), server.url(), quickOptions());

    server.injectFault(QStringLiteral("sendPhoto"), Fault::tooManyRequests(1), 1);
    const auto sent = AsyncTest::settle(client.sendPhoto(555, path));
    QVERIFY2(sent.succeeded(), qPrintable(sent.error));
    QCOMPARE(server.callCount(QStringLiteral("sendPhoto")), 2);
    const FakeBotApiServer::Call call = server.lastCall(QStringLiteral("sendPhoto"));
    QCOMPARE(call.integer("chat_id"), 555);
    QCOMPARE(call.files.size(), 1);
    QCOMPARE(call.files[0].field, QStringLiteral("photo"));
    QCOMPARE(call.files[0].fileName, QStringLiteral("screen shot.png"));
    QCOMPARE(call.files[0].bytes, bytes);
    QCOMPARE(sent.value->photo.size(), 1);

    const auto missing = AsyncTest::settle(client.sendPhoto(555, home.filePath(QStringLiteral("nope.png"))));
    QVERIFY(missing.failed());
}

void TestTelegramClient::getFileAndDownload()
{
    FakeBotApiServer server;
    const QByteArray bytes = QByteArray("\xff\xd8\xff\xe0 jpeg bytes", 15).repeated(100);
    server.addFile(QStringLiteral("AgACAgIAAxUAAWB332Il"), QStringLiteral("photos/file_0.jpg"), bytes);
    TelegramClient client(server.token(), server.url(), quickOptions());

    const auto file = AsyncTest::settle(client.getFile(QStringLiteral("AgACAgIAAxUAAWB332Il")));
    QVERIFY(file.succeeded());
    QCOMPARE(file.value->filePath.value_or(QString()), QStringLiteral("photos/file_0.jpg"));
    const auto download = AsyncTest::settle(client.downloadFile(*file.value->filePath));
    QVERIFY(download.succeeded());
    QCOMPARE(download.value->httpStatus, 200);
    QCOMPARE(download.value->body, bytes);
    QCOMPARE(server.lastCall(QStringLiteral("file")).path, QStringLiteral("photos/file_0.jpg"));

    const auto missing = AsyncTest::settle(client.downloadFile(QStringLiteral("photos/gone.jpg")));
    QVERIFY(missing.succeeded());
    QCOMPARE(missing.value->httpStatus, 404);

    const auto unknown = AsyncTest::settle(client.getFile(QStringLiteral("nope")));
    QVERIFY(unknown.failed());
    QVERIFY(unknown.error.contains(QStringLiteral("invalid file_id")));
}

void TestTelegramClient::errorsNeverContainTheToken()
{
    const QString token = FakeBotApiServer::defaultToken;
    const QString encodedToken = QString::fromUtf8(QUrl::toPercentEncoding(token));
    const auto clean = [&](const QString &text) { return !text.contains(token) && !text.contains(encodedToken, Qt::CaseInsensitive); };

    // Nothing listens on this port.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    TelegramClient unreachable(token, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)), quickOptions());
    const auto refused = AsyncTest::settle(unreachable.getMe());
    QVERIFY(refused.failed());
    QVERIFY2(clean(refused.error), qPrintable(refused.error));
    const auto download = AsyncTest::settle(unreachable.downloadFile(QStringLiteral("photos/x.jpg")));
    QVERIFY(download.failed());
    QVERIFY2(clean(download.error), qPrintable(download.error));

    FakeBotApiServer server(token);
    TelegramClient client(token, server.url(), quickOptions());
    server.injectFault(QStringLiteral("getMe"), Fault::hang());
    QElapsedTimer clock;
    clock.start();
    const auto hung = AsyncTest::settle(client.getMe(150ms));
    QVERIFY(hung.failed());
    QVERIFY(clock.elapsed() < 1500);
    QVERIFY2(hung.error.contains(QStringLiteral("timed out")), qPrintable(hung.error));
    QVERIFY(clean(hung.error));

    server.injectFault(QStringLiteral("getFile"), Fault::dropConnection(), -1);
    const auto dropped = AsyncTest::settle(client.getFile(QStringLiteral("x")));
    QVERIFY(dropped.failed());
    QVERIFY2(clean(dropped.error), qPrintable(dropped.error));

    QCOMPARE(client.redact(QStringLiteral("GET /bot") + token + QStringLiteral("/getMe and ") + encodedToken),
             QStringLiteral("GET /bot<bot-token>/getMe and <bot-token>"));
}

void TestTelegramClient::deletingTheClientMidFlightIsSafe()
{
    FakeBotApiServer server;
    server.injectFault(QStringLiteral("sendMessage"), Fault::delay(200));
    PollingClient polling(server);
    polling.start();
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates")));
    auto send = AsyncTest::start(polling.client->sendMessage(3, QStringLiteral("in flight")));
    QVERIFY(server.waitForCall(QStringLiteral("sendMessage")));

    polling.client.reset();
    QVERIFY(AsyncTest::waitFor(polling.run, 2000));
    QVERIFY(polling.run->succeeded());
    // The send started before still gets its answer.
    QVERIFY(AsyncTest::waitFor(send, 3000));
    QVERIFY2(send->succeeded(), qPrintable(send->error));
}

QTEST_GUILESS_MAIN(TestTelegramClient)
#include "tst_telegramclient.moc"
