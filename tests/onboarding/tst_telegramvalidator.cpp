#include "onboarding/TelegramValidator.h"
#include "support/AsyncTest.h"
#include "support/LocalHttpServer.h"
#include "support/FakeBotApiServer.h"

#include <QtTest>

using Fault = FakeBotApiServer::Fault;

namespace {

const QString formMessage = QStringLiteral("Invalid token format. Should look like: ") + TelegramValidator::tokenSample;
const QString networkMessage = QStringLiteral("Network error - check your internet connection");
const QString protocolMessage = QStringLiteral("Could not connect to Telegram servers");

// A token of the right form that the fake server does not know.
const QString revokedToken = QStringLiteral("987654321:AAHrevoked-Token_for_tests000000000");


} // namespace

class TestTelegramValidator : public QObject
{
    Q_OBJECT

private slots:
    void validateToken_data();
    void validateToken();
    void validResultCarriesTheBot();
    void wholeExchangeIsTimeLimited();
    void noMessageShowsTheToken();
    void isValidUserId_data();
    void isValidUserId();
};

void TestTelegramValidator::validateToken_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("fault"); // 0 none, 1 raw answer, 2 drop, 3 closed server
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("requests"); // -1: any number

    const QString good = FakeBotApiServer::defaultToken;
    QTest::newRow("accepted") << good << 0 << 0 << QByteArray() << true << "el_mon_test_bot" << "" << 1;
    QTest::newRow("empty") << "" << 0 << 0 << QByteArray() << false << "" << "Token cannot be empty" << 0;
    QTest::newRow("no colon") << "123456789AAHfakeTokenForTests" << 0 << 0 << QByteArray() << false << "" << formMessage << 0;
    QTest::newRow("trailing space") << good + QLatin1Char(' ') << 0 << 0 << QByteArray() << false << "" << formMessage << 0;
    QTest::newRow("leading space") << QLatin1Char(' ') + good << 0 << 0 << QByteArray() << false << "" << formMessage << 0;
    QTest::newRow("trailing line break") << good + QLatin1Char('\n') << 0 << 0 << QByteArray() << false << "" << formMessage << 0;
    QTest::newRow("letters before the colon") << "12a456789:AAHfakeTokenForTests" << 0 << 0 << QByteArray() << false << ""
                                              << formMessage << 0;
    QTest::newRow("non-ASCII digits") << QStringLiteral("١٢٣٤٥٦٧٨٩:AAHfakeTokenForTests") << 0 << 0 << QByteArray() << false
                                      << "" << formMessage << 0;
    QTest::newRow("slash in the secret") << "123456789:AAH/../fakeTokenFor" << 0 << 0 << QByteArray() << false << ""
                                         << formMessage << 0;
    QTest::newRow("rejected, 401 with its JSON body") << revokedToken << 0 << 0 << QByteArray() << false << ""
                                                      << "Unauthorized" << 1;
    QTest::newRow("ok true without username")
        << good << 1 << 200 << QByteArray(R"({"ok":true,"result":{"id":7,"is_bot":true,"first_name":"Nameless"}})") << true
        << "" << "" << 1;
    QTest::newRow("lone surrogate escape in the name")
        << good << 1 << 200
        << QByteArray(R"({"ok":true,"result":{"id":7,"is_bot":true,"first_name":"Bot \ud83d","username":"half_bot"}})")
        << true << "half_bot" << "" << 1;
    QTest::newRow("malformed JSON") << good << 1 << 200 << QByteArray(R"({"ok":true,"result":)") << false << ""
                                    << "Validation failed: the answer is not valid JSON" << 1;
    QTest::newRow("HTML error page") << good << 1 << 502 << QByteArray("<html><body>502 Bad Gateway</body></html>") << false
                                     << "" << "Validation failed: the answer is not valid JSON" << 1;
    QTest::newRow("JSON that is not an object") << good << 1 << 200 << QByteArray("[true]") << false << ""
                                                << "Validation failed: the answer is not a JSON object" << 1;
    QTest::newRow("result not an object") << good << 1 << 200 << QByteArray(R"({"ok":true,"result":"bot"})") << false << ""
                                          << "Validation failed: \"result\" is not an object" << 1;
    QTest::newRow("username not a string") << good << 1 << 200 << QByteArray(R"({"ok":true,"result":{"username":5}})")
                                           << false << "" << "Validation failed: \"username\" is not a string" << 1;
    QTest::newRow("not ok, no description") << good << 1 << 400 << QByteArray(R"({"ok":false,"error_code":400})") << false
                                            << "" << "Unknown error" << 1;
    QTest::newRow("ok is not true") << good << 1 << 200 << QByteArray(R"({"ok":"true","description":"Odd"})") << false << ""
                                    << "Odd" << 1;
    QTest::newRow("connection dropped") << good << 2 << 0 << QByteArray() << false << "" << protocolMessage << -1;
    QTest::newRow("nothing listening") << good << 3 << 0 << QByteArray() << false << "" << networkMessage << 0;
}

void TestTelegramValidator::validateToken()
{
    QFETCH(QString, token);
    QFETCH(int, fault);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(QString, username);
    QFETCH(QString, error);
    QFETCH(int, requests);

    FakeBotApiServer server;
    if (fault == 1)
        server.injectFault(QStringLiteral("getMe"), Fault::rawAnswer(status, body));
    else if (fault == 2)
        server.injectFault(QStringLiteral("getMe"), Fault::dropConnection(), -1); // Qt resends a GET once
    const TelegramValidator validator(fault == 3 ? LocalHttpServer::unusedAddress() : server.url());

    const auto outcome = AsyncTest::settle(validator.validateToken(token));
    QVERIFY(outcome.succeeded());
    const TelegramValidationResult &result = *outcome.value;
    QCOMPARE(result.isValid, valid);
    QCOMPARE(result.username.value_or(QString()), username);
    QCOMPARE(result.error.value_or(QString()), error);
    QCOMPARE(result.error.has_value(), !valid);
    if (requests >= 0)
        QCOMPARE(server.callCount(QStringLiteral("getMe")), requests);
}

void TestTelegramValidator::validResultCarriesTheBot()
{
    FakeBotApiServer server;
    const TelegramValidator validator(server.url());
    const auto outcome = AsyncTest::settle(validator.validateToken(FakeBotApiServer::defaultToken));
    QVERIFY(outcome.succeeded());
    QCOMPARE(outcome.value->firstName.value_or(QString()), QStringLiteral("test_el_bot"));
    QCOMPARE(outcome.value->id.value_or(0), 1276618370);
    // The token goes into the path unchanged.
    QCOMPARE(server.lastCall(QStringLiteral("getMe")).tokenAccepted, true);
}

void TestTelegramValidator::wholeExchangeIsTimeLimited()
{
    // A server that accepts the connection and never answers.
    FakeBotApiServer server;
    server.injectFault(QStringLiteral("getMe"), Fault::hang());
    const TelegramValidator validator(server.url(), std::chrono::milliseconds(200));
    QElapsedTimer clock;
    clock.start();
    const auto outcome = AsyncTest::settle(validator.validateToken(FakeBotApiServer::defaultToken), 5000);
    QVERIFY(outcome.succeeded());
    QCOMPARE(outcome.value->error.value_or(QString()), networkMessage);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestTelegramValidator::noMessageShowsTheToken()
{
    // A server (or a proxy in between) that echoes the request in its error.
    FakeBotApiServer server;
    const QString token = FakeBotApiServer::defaultToken;
    const QByteArray echo = R"({"ok":false,"description":"Bad Request: no such bot /bot)" + token.toUtf8() + R"(/getMe"})";
    server.injectFault(QStringLiteral("getMe"), Fault::rawAnswer(400, echo));
    const TelegramValidator validator(server.url());
    const auto outcome = AsyncTest::settle(validator.validateToken(token));
    QVERIFY(outcome.succeeded());
    QVERIFY(outcome.value->error);
    QVERIFY2(!outcome.value->error->contains(token), qPrintable(*outcome.value->error));
    QVERIFY(!outcome.value->error->contains(QStringLiteral("AAHfake")));
    QVERIFY(outcome.value->error->startsWith(QStringLiteral("Bad Request: no such bot")));
}

void TestTelegramValidator::isValidUserId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("digits") << "1609506098" << true;
    QTest::newRow("one digit") << "7" << true;
    QTest::newRow("leading zeros") << "000123" << true;
    QTest::newRow("very long") << QString(64, QLatin1Char('9')) << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("minus sign") << "-123" << false;
    QTest::newRow("plus sign") << "+123" << false;
    QTest::newRow("space between digits") << "12 34" << false;
    QTest::newRow("trailing space") << "1234 " << false;
    QTest::newRow("trailing line break") << "1234\n" << false;
    QTest::newRow("letters") << "12ab" << false;
    QTest::newRow("full-width digits") << QStringLiteral("１２３") << false;
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("١٢٣") << false;
}

void TestTelegramValidator::isValidUserId()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(TelegramValidator::isValidUserId(text), valid);
}

QTEST_GUILESS_MAIN(TestTelegramValidator)
#include "tst_telegramvalidator.moc"
