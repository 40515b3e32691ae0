#include "support/AsyncTest.h"
#include "support/FakeAppVersion.h"
#include "support/FloodingHttpServer.h"
#include "support/LocalHttpServer.h"
#include "support/FakeUrlOpener.h"
#include "update/UpdateService.h"

#include <QtTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(UpdateStatus)
Q_DECLARE_METATYPE(UpdateService::OpenOutcome)
Q_DECLARE_METATYPE(LocalHttpServer::Answer)

namespace {

const QByteArray endpointPath = QByteArrayLiteral("/v1/app/version");

QByteArray answer(const QString &version, const QString &minVersion, const QString &extra = QString())
{
    return QStringLiteral("{\"version\": \"%1\", \"minVersion\": \"%2\", \"downloadUrl\": \"https://example.com/get\"%3}")
        .arg(version, minVersion, extra)
        .toUtf8();
}

// A service asking the fake server, with the current version set to 1.3.0.
struct Checker
{
    LocalHttpServer server;
    FakeAppVersion appVersion;
    FakeUrlOpener opener;
    UpdateServiceConfig config;
    std::unique_ptr<UpdateService> service;
    QList<UpdateCheckResult> reported;

    Checker()
    {
        config.apiServer = server.url().toString();
        config.downloadPage = QStringLiteral("https://example.com/download");
        config.requestTimeout = 500ms;
        appVersion.current = QStringLiteral("1.3.0");
    }

    UpdateService &make()
    {
        service = std::make_unique<UpdateService>(config, &appVersion, &opener);
        service->onCheckCompleted = [this](const UpdateCheckResult &result) { reported << result; };
        return *service;
    }

    // Starts the service's version reading, then one check; the check's result.
    std::optional<UpdateCheckResult> check()
    {
        UpdateService &updates = service ? *service : make();
        if (!AsyncTest::settle(updates.init()).succeeded())
            return std::nullopt;
        auto outcome = AsyncTest::settle(updates.checkForUpdates(), 5000);
        if (!outcome.succeeded())
            return std::nullopt;
        return *outcome.value;
    }
};

} // namespace

class TestUpdateService : public QObject
{
    Q_OBJECT

private slots:
    void parseVersion_data();
    void parseVersion();
    void compareVersions_data();
    void compareVersions();
    void answers_data();
    void answers();
    void exchangeLimits_data();
    void exchangeLimits();
    void endlessBody();
    void noServerConfigured();
    void baseAddressWithTrailingSlash();
    void periodicChecks();
    void unreadableOwnVersion();
    void downloadPage_data();
    void downloadPage();
};

void TestUpdateService::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("numbers");

    QTest::newRow("three numbers") << "1.4.2" << QStringList{"1", "4", "2"};
    QTest::newRow("a suffix makes the piece 0") << "1.2.3-beta" << QStringList{"1", "2", "0"};
    QTest::newRow("a plus sign inside a piece") << "3+7" << QStringList{"0"};
    QTest::newRow("a letter before the number") << "v1.2" << QStringList{"0", "2"};
    QTest::newRow("an empty piece") << "1..2" << QStringList{"1", "0", "2"};
    QTest::newRow("empty text") << "" << QStringList{"0"};
    QTest::newRow("past 32 bits") << "1.0.10000000000" << QStringList{"1", "0", "10000000000"};
    QTest::newRow("past 64 bits") << "99999999999999999999999.1"
                                  << QStringList{"99999999999999999999999", "1"};
    QTest::newRow("leading zeros, blanks and signs as an integer reads them")
        << "007. 5\t.+3.-4.-0" << QStringList{"7", "5", "3", "-4", "0"};
    QTest::newRow("not an integer: a lone sign, two signs, inner blank, other digits")
        << "+.+-5.1 2.\u0663.\u00a05" << QStringList{"0", "0", "0", "0", "0"};
}

void TestUpdateService::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(QStringList, numbers);
    QCOMPARE(UpdateService::_parseVersion(text), numbers);
}

void TestUpdateService::compareVersions_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("newest");
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<UpdateStatus>("status");

    QTest::newRow("a missing position counts as 0") << "1.2" << "1.2.0" << "1.2.0" << UpdateStatus::upToDate;
    QTest::newRow("numbers, not text: 1.10 after 1.9") << "1.10.0" << "1.9.9" << "1.0.0" << UpdateStatus::upToDate;
    QTest::newRow("only three positions count") << "1.2.3" << "1.2.3.9" << "1.0.0" << UpdateStatus::upToDate;
    QTest::newRow("below the minimum") << "1.4.0" << "1.4.0" << "2.0.0" << UpdateStatus::updateRequired;
    QTest::newRow("minimum first, even when the newest is older")
        << "1.0.0" << "0.9.0" << "1.1.0" << UpdateStatus::updateRequired;
    QTest::newRow("newer available") << "1.3.0" << "1.4.0" << "1.0.0" << UpdateStatus::updateAvailable;
    QTest::newRow("a beta reads as .0") << "1.2.3-beta" << "1.2.1" << "1.0.0" << UpdateStatus::updateAvailable;
    QTest::newRow("newer than the server knows") << "2.0.0" << "1.9.0" << "1.0.0" << UpdateStatus::upToDate;
    QTest::newRow("a piece past 32 bits is newer, not 0")
        << "1.0.1" << "1.0.10000000000" << "1.0.0" << UpdateStatus::updateAvailable;
    QTest::newRow("a long piece against a longer one")
        << "1.0.99999999999999999999" << "1.0.100000000000000000000" << "1.0.0" << UpdateStatus::updateAvailable;
    QTest::newRow("same length, digit by digit")
        << "1.0.12345678901234567891" << "1.0.12345678901234567890" << "1.0.0" << UpdateStatus::upToDate;
    QTest::newRow("a huge minimum requires an update")
        << "4.0.0" << "4.0.0" << "4294967296.0.0" << UpdateStatus::updateRequired;
    QTest::newRow("leading zeros do not make it larger")
        << "1.0.0000000000000000000009" << "1.0.10" << "1.0.0" << UpdateStatus::updateAvailable;
    QTest::newRow("a negative piece is below 0") << "1.-10000000000.0" << "1.0.0" << "1.0.0" << UpdateStatus::updateRequired;
    QTest::newRow("between negatives, the larger magnitude is lower")
        << "1.-20000000000.0" << "1.-10000000000.0" << "1.-30000000000.0" << UpdateStatus::updateAvailable;
}

void TestUpdateService::compareVersions()
{
    QFETCH(QString, current);
    QFETCH(QString, newest);
    QFETCH(QString, minimum);
    QFETCH(UpdateStatus, status);

    UpdateService service(UpdateServiceConfig{}, nullptr, nullptr);
    service.currentVersion = current;
    QCOMPARE(service._compareVersions(VersionInfo{newest, minimum, QStringLiteral("https://example.com"), {}}), status);
}

void TestUpdateService::answers_data()
{
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("sendLength");
    QTest::addColumn<UpdateStatus>("status");
    QTest::addColumn<QString>("releaseNotes"); // "-": none

    const auto row = [](const char *name, int httpStatus, const QByteArray &body, UpdateStatus status,
                        const QString &notes = QStringLiteral("-"), bool sendLength = true) {
        QTest::newRow(name) << httpStatus << body << sendLength << status << notes;
    };
    row("up to date", 200, answer("1.3.0", "1.0.0"), UpdateStatus::upToDate);
    row("update available", 200, answer("1.4.0", "1.0.0"), UpdateStatus::updateAvailable);
    row("update required, with notes", 200, answer("2.0.0", "2.0.0", ", \"releaseNotes\": \"Faster bots\""),
        UpdateStatus::updateRequired, "Faster bots");
    row("a lone surrogate in the notes reads as U+FFFD", 200,
        answer("2.0.0", "2.0.0", ", \"releaseNotes\": \"Fixes \\ud83d crash\""), UpdateStatus::updateRequired,
        QStringLiteral("Fixes \uFFFD crash"));
    row("release notes null", 200, answer("2.0.0", "2.0.0", ", \"releaseNotes\": null"), UpdateStatus::updateRequired);
    row("other keys are ignored", 200, answer("1.3.0", "1.0.0", ", \"channel\": 7"), UpdateStatus::upToDate);
    row("server error 503", 503, answer("1.4.0", "1.0.0"), UpdateStatus::checkFailed);
    row("not found", 404, QByteArray(), UpdateStatus::checkFailed);
    row("download address missing", 200, "{\"version\": \"1.4.0\", \"minVersion\": \"1.0.0\"}", UpdateStatus::checkFailed);
    row("version is a number", 200,
        "{\"version\": 2, \"minVersion\": \"1.0.0\", \"downloadUrl\": \"https://example.com/get\"}", UpdateStatus::checkFailed);
    row("release notes are a number", 200, answer("1.4.0", "1.0.0", ", \"releaseNotes\": 3"),
        UpdateStatus::checkFailed);
    row("an array, not an object", 200, "[1, 2]", UpdateStatus::checkFailed);
    row("not JSON", 200, "<html>maintenance</html>", UpdateStatus::checkFailed);
    row("a file: download address", 200,
        "{\"version\": \"2.0.0\", \"minVersion\": \"2.0.0\", \"downloadUrl\": \"file:///etc/passwd\"}",
        UpdateStatus::checkFailed);
    row("another program's scheme", 200,
        "{\"version\": \"2.0.0\", \"minVersion\": \"2.0.0\", \"downloadUrl\": \"vscode://run?cmd=x\"}",
        UpdateStatus::checkFailed);
    const QByteArray padding(70 * 1024, 'x');
    const QByteArray large = answer("1.4.0", "1.0.0", QStringLiteral(", \"releaseNotes\": \"%1\"").arg(QString::fromLatin1(padding)));
    row("a body over 64 KiB", 200, large, UpdateStatus::checkFailed);
    row("a body over 64 KiB without a length", 200, large, UpdateStatus::checkFailed, "-", false);
}

void TestUpdateService::answers()
{
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(bool, sendLength);
    QFETCH(UpdateStatus, status);
    QFETCH(QString, releaseNotes);

    Checker checker;
    checker.server.setAnswer(endpointPath, LocalHttpServer::Answer{.status = httpStatus, .body = body, .sendLength = sendLength});
    const auto result = checker.check();
    QVERIFY(result);
    QCOMPARE(result->status, status);
    QCOMPARE(checker.server.paths(), QList<QByteArray>{endpointPath});
    // Reported once, and kept as the last result.
    QCOMPARE(checker.reported.size(), 1);
    QCOMPARE(checker.reported.first().status, status);
    QCOMPARE(checker.service->lastResult()->status, status);
    if (status == UpdateStatus::checkFailed) {
        QVERIFY(!result->versionInfo);
        return;
    }
    QVERIFY(result->versionInfo);
    QCOMPARE(result->versionInfo->downloadUrl, QStringLiteral("https://example.com/get"));
    QCOMPARE(result->versionInfo->releaseNotes.value_or(QStringLiteral("-")), releaseNotes);
}

void TestUpdateService::exchangeLimits_data()
{
    QTest::addColumn<LocalHttpServer::Answer>("answer");

    const QByteArray body = answer("1.4.0", "1.0.0");
    QTest::newRow("no answer at all") << LocalHttpServer::Answer{.body = body, .delayMs = -1};
    // Each byte would restart a transfer timeout: only a limit on the whole exchange ends it.
    QTest::newRow("an answer trickling in, a byte every 20 ms")
        << LocalHttpServer::Answer{.body = body, .trickleMs = 20};
}

void TestUpdateService::exchangeLimits()
{
    QFETCH(LocalHttpServer::Answer, answer);

    Checker checker;
    checker.config.requestTimeout = 300ms;
    checker.server.setAnswer(endpointPath, answer);
    QElapsedTimer clock;
    clock.start();
    const auto result = checker.check();
    const qint64 elapsed = clock.elapsed();
    QVERIFY(result);
    QCOMPARE(result->status, UpdateStatus::checkFailed);
    QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
}

void TestUpdateService::endlessBody()
{
    FloodingHttpServer flood;
    Checker checker;
    checker.config.apiServer = flood.url().toString();
    // Far longer than the check may take: the size limit must end it.
    checker.config.requestTimeout = 20s;
    const auto result = checker.check();
    QVERIFY(result);
    QCOMPARE(result->status, UpdateStatus::checkFailed);
    QTRY_VERIFY(flood.clientLeft());
    // Reading stops at the size limit: the server gets out that, plus what the
    // sockets' buffers hold, not whatever it can send in the time.
    QVERIFY2(flood.bytesSent() < 24 * 1024 * 1024, qPrintable(QString::number(flood.bytesSent())));
}

void TestUpdateService::noServerConfigured()
{
    Checker checker;
    checker.config.apiServer.clear();
    const auto result = checker.check();
    QVERIFY(result);
    QCOMPARE(result->status, UpdateStatus::checkFailed);
    QCOMPARE(checker.reported.size(), 1);
    QCOMPARE(checker.server.connectionsAccepted(), 0);
}

void TestUpdateService::baseAddressWithTrailingSlash()
{
    Checker checker;
    checker.config.apiServer += QStringLiteral("/");
    checker.server.setAnswer(endpointPath, LocalHttpServer::Answer{.status = 200, .body = answer("1.3.0", "1.0.0")});
    const auto result = checker.check();
    QVERIFY(result);
    QCOMPARE(result->status, UpdateStatus::upToDate);
}

void TestUpdateService::periodicChecks()
{
    Checker checker;
    checker.config.checkInterval = 100ms;
    checker.appVersion.current = QStringLiteral("1.4.0");
    checker.server.setAnswer(endpointPath, LocalHttpServer::Answer{.status = 200, .body = answer("1.4.0", "1.0.0")});
    UpdateService &service = checker.make();
    QCOMPARE(service.currentVersion, QStringLiteral("1.0.0"));

    QVERIFY(AsyncTest::settle(service.startPeriodicChecks()).succeeded());
    QCOMPARE(service.currentVersion, QStringLiteral("1.4.0"));
    QVERIFY(service.periodicChecksRunning());
    // One check at once, then one per tick.
    QTRY_VERIFY(checker.reported.size() >= 3);
    QCOMPARE(checker.reported.first().status, UpdateStatus::upToDate);

    service.stopPeriodicChecks();
    QVERIFY(!service.periodicChecksRunning());
    QTest::qWait(100); // a check under way ends
    const qsizetype reported = checker.reported.size();
    QTest::qWait(350);
    QCOMPARE(checker.reported.size(), reported);

    // Starting again replaces the timer rather than adding one.
    QVERIFY(AsyncTest::settle(service.startPeriodicChecks()).succeeded());
    QVERIFY(AsyncTest::settle(service.startPeriodicChecks()).succeeded());
    QTest::qWait(450);
    service.stopPeriodicChecks();
    QTest::qWait(100);
    const qsizetype added = checker.reported.size() - reported;
    QVERIFY2(added >= 3 && added <= 7, qPrintable(QString::number(added)));
}

void TestUpdateService::unreadableOwnVersion()
{
    Checker checker;
    checker.appVersion.current.clear();
    UpdateService &service = checker.make();
    const auto outcome = AsyncTest::settle(service.startPeriodicChecks());
    QVERIFY(outcome.failed());
    QVERIFY(!service.periodicChecksRunning());
    QCOMPARE(checker.server.connectionsAccepted(), 0);
}

void TestUpdateService::downloadPage_data()
{
    QTest::addColumn<QByteArray>("body"); // empty: the check fails
    QTest::addColumn<QString>("defaultPage");
    QTest::addColumn<bool>("openable");
    QTest::addColumn<UpdateService::OpenOutcome>("outcome");
    QTest::addColumn<QString>("opened"); // "": nothing

    const QByteArray ok = answer("1.4.0", "1.0.0");
    QTest::newRow("the answer's address") << ok << "https://example.com/download" << true
                                          << UpdateService::OpenOutcome::opened << "https://example.com/get";
    QTest::newRow("after a failed check, the default page")
        << QByteArray() << "https://example.com/download" << true << UpdateService::OpenOutcome::opened
        << "https://example.com/download";
    QTest::newRow("no address known: not configured")
        << QByteArray() << "" << true << UpdateService::OpenOutcome::notConfigured << "";
    QTest::newRow("the opener cannot open it")
        << ok << "https://example.com/download" << false << UpdateService::OpenOutcome::refused << "";
}

void TestUpdateService::downloadPage()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, defaultPage);
    QFETCH(bool, openable);
    QFETCH(UpdateService::OpenOutcome, outcome);
    QFETCH(QString, opened);

    Checker checker;
    checker.config.downloadPage = defaultPage;
    checker.opener.openable = openable;
    // A successful answer first, then the check under test: a failed one must
    // not fall back on the earlier address.
    checker.server.setAnswer(endpointPath, LocalHttpServer::Answer{.status = 200, .body = answer("1.4.0", "1.0.0")});
    QVERIFY(checker.check());
    if (body.isEmpty())
        checker.server.setAnswer(endpointPath, LocalHttpServer::Answer{.status = 503, .body = QByteArray()});
    QVERIFY(checker.check());

    QCOMPARE(checker.service->openDownloadPage(), outcome);
    QCOMPARE(checker.opener.opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
}

QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_updateservice.moc"
