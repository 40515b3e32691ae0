#include "onboarding/OnboardingEvents.h"
#include "onboarding/OnboardingWizardState.h"
#include "support/LocalHttpServer.h"

#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

// Counts every request any part of the wizard starts.
class CountingNetwork : public QNetworkAccessManager
{
public:
    int requests = 0;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override
    {
        ++requests;
        return QNetworkAccessManager::createRequest(operation, request, data);
    }
};

// A claude check a test answers by hand.
struct ManualClaudeCheck
{
    int started = 0;
    int requestsAtFirstStart = -1;
    std::shared_ptr<CountingNetwork> network;
    std::optional<ClaudeInstallCheck> answer;

    std::function<QCoro::Task<ClaudeInstallCheck>()> function()
    {
        return [this]() -> QCoro::Task<ClaudeInstallCheck> {
            if (started++ == 0 && network)
                requestsAtFirstStart = network->requests;
            answer.reset();
            while (!answer)
                co_await QCoro::sleepFor(5ms);
            co_return *answer;
        };
    }
    void finish(bool installed)
    {
        answer = ClaudeInstallCheck{installed, installed ? std::optional<QString>(QStringLiteral("/usr/bin/claude")) : std::nullopt, {}};
    }
};

// A wizard's surroundings: the maker's server (none: not configured), the
// claude check of the test, and optionally connections that count requests.
OnboardingEnvironment environmentFor(const LocalHttpServer *maker, ManualClaudeCheck &claude,
                                     std::shared_ptr<CountingNetwork> network = nullptr)
{
    OnboardingEnvironment environment;
    environment.telegramApiServer = QUrl(QStringLiteral("http://127.0.0.1:9"));
    if (maker)
        environment.makerApiServer = maker->url();
    environment.network = std::move(network);
    environment.checkClaude = claude.function();
    return environment;
}

QStringList eventsOf(const LocalHttpServer &server)
{
    QStringList events;
    for (const LocalHttpServer::Request &request : server.requests())
        events << QString::fromStdString(nlohmann::json::parse(request.body.toStdString()).value("event", std::string()));
    return events;
}

} // namespace

class TestOnboardingEvents : public QObject
{
    Q_OBJECT

private slots:
    void requestIsExactlyTheOneAgreed();
    void failuresAreSilent_data();
    void failuresAreSilent();
    void notConfiguredSendsNothing();
    void wizardSendsEachEventOnce();
    void claudeEventWaitsForAFoundClaude();
    void aNewWizardSendsAgain();
};

void TestOnboardingEvents::requestIsExactlyTheOneAgreed()
{
    LocalHttpServer server;
    const OnboardingEvents events(server.url(), QStringLiteral("4b7c2d0e-1f3a-4e5b-9c6d-7e8f9a0b1c2d"));
    events.send(QStringLiteral("started"));
    QVERIFY(server.waitForRequests(1));
    const LocalHttpServer::Request &request = server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/v1/events/onboarding"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(request.body, QByteArray(R"({"event":"started","installId":"4b7c2d0e-1f3a-4e5b-9c6d-7e8f9a0b1c2d"})"));
}

void TestOnboardingEvents::failuresAreSilent_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<int>("requests");
    QTest::newRow("error status") << 500 << 0 << false << 1;
    // Qt itself sends a request once more when the connection closes before
    // any answer; the wizard adds no retry of its own.
    QTest::newRow("dropped connection") << 200 << 0 << true << 2;
    QTest::newRow("no answer within the limit") << 200 << -1 << false << 1;
}

void TestOnboardingEvents::failuresAreSilent()
{
    QFETCH(int, status);
    QFETCH(int, delayMs);
    QFETCH(bool, drop);
    QFETCH(int, requests);
    LocalHttpServer server;
    LocalHttpServer::Answer answer;
    answer.status = status;
    answer.delayMs = delayMs;
    answer.drop = drop;
    server.setAnswer(answer);
    auto network = std::make_shared<CountingNetwork>();
    {
        const OnboardingEvents events(server.url(), QStringLiteral("id"), 150ms, network);
        events.send(QStringLiteral("started"));
    }
    QVERIFY(server.waitForRequests(1));
    // Whatever happened, the reply is gone within the limit and nothing retries.
    QTRY_VERIFY_WITH_TIMEOUT(network->findChildren<QNetworkReply *>().isEmpty(), 3000);
    QTest::qWait(200);
    QCOMPARE(server.requests().size(), requests);
}

void TestOnboardingEvents::notConfiguredSendsNothing()
{
    auto network = std::make_shared<CountingNetwork>();
    ManualClaudeCheck claude;
    OnboardingWizardState wizard(environmentFor(nullptr, claude, network), QStringLiteral("id"), {}, {});
    wizard.initState();
    claude.finish(true);
    QTRY_VERIFY(!wizard.isCheckingClaude());
    QTest::qWait(50);
    QCOMPARE(network->requests, 0);
}

void TestOnboardingEvents::wizardSendsEachEventOnce()
{
    LocalHttpServer server;
    auto network = std::make_shared<CountingNetwork>();
    ManualClaudeCheck claude;
    claude.network = network;
    OnboardingWizardState wizard(environmentFor(&server, claude, network), QStringLiteral("install-1"), {}, {});
    wizard.initState();
    // "started" is on its way before the claude check begins.
    QCOMPARE(claude.requestsAtFirstStart, 1);
    claude.finish(true);
    QTRY_VERIFY(!wizard.isCheckingClaude());
    // Checking again, and finding claude again, sends nothing more.
    auto again = wizard.checkClaudeCli();
    claude.finish(true);
    QTRY_VERIFY(!wizard.isCheckingClaude());
    QVERIFY(server.waitForRequests(2));
    QTest::qWait(100);
    QCOMPARE(eventsOf(server), (QStringList{QStringLiteral("started"), QStringLiteral("claudecli_complete")}));
    // Moving through the pages, completing: no other events.
    wizard.onUserIdChanged(QStringLiteral("1"));
    wizard.nextStep();
    QTest::qWait(50);
    QCOMPARE(server.requests().size(), 2);
}

void TestOnboardingEvents::claudeEventWaitsForAFoundClaude()
{
    LocalHttpServer server;
    ManualClaudeCheck claude;
    OnboardingWizardState wizard(environmentFor(&server, claude), QStringLiteral("install-2"), {}, {});
    wizard.initState();
    claude.finish(false);
    QTRY_VERIFY(!wizard.isCheckingClaude());
    QVERIFY(server.waitForRequests(1));
    QTest::qWait(50);
    QCOMPARE(eventsOf(server), QStringList{QStringLiteral("started")});
    // Found by "Check Again".
    auto again = wizard.checkClaudeCli();
    claude.finish(true);
    QVERIFY(server.waitForRequests(2));
    QCOMPARE(eventsOf(server).last(), QStringLiteral("claudecli_complete"));
}

void TestOnboardingEvents::aNewWizardSendsAgain()
{
    LocalHttpServer server;
    for (int shown = 0; shown < 2; ++shown) {
        ManualClaudeCheck claude;
        OnboardingWizardState wizard(environmentFor(&server, claude), QStringLiteral("install-3"), {}, {});
        wizard.initState();
        claude.finish(true);
        QTRY_VERIFY(!wizard.isCheckingClaude());
        QVERIFY(server.waitForRequests(2 * (shown + 1)));
    }
    QCOMPARE(eventsOf(server), (QStringList{QStringLiteral("started"), QStringLiteral("claudecli_complete"),
                                            QStringLiteral("started"), QStringLiteral("claudecli_complete")}));
}

QTEST_GUILESS_MAIN(TestOnboardingEvents)
#include "tst_onboardingevents.moc"
