#include "onboarding/OnboardingWizard.h"
#include "onboarding/OnboardingWizardState.h"
#include "onboarding/SelectProjectStep.h"
#include "onboarding/StepIndicator.h"
#include "onboarding/StepPage.h"
#include "support/LocalHttpServer.h"
#include "support/WizardFixture.h"
#include "widgets/ElidedLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using Fault = FakeBotApiServer::Fault;

namespace {

using Wizard = WizardFixture;

const QString revokedToken = QStringLiteral("987654321:AAHrevoked-Token_for_tests000000000");


} // namespace

class TestOnboardingWizard : public QObject
{
    Q_OBJECT

private slots:
    void headerAndNavigationFollowTheStep_data();
    void headerAndNavigationFollowTheStep();
    void stepIndicatorMarksDoneAndCurrent();
    void pagesLineUpWithTheBars_data();
    void pagesLineUpWithTheBars();
    void prerequisitesShowCheckingAtOnce();
    void claudeStates_data();
    void claudeStates();
    void checkAgainRunsANewCheck();
    void copyPutsTheExactCommand();
    void tokenCheck_data();
    void tokenCheck();
    void shortTokenClearsAnEarlierResult();
    void olderAnswerArrivingLastIsDropped();
    void typingTheTokenChecksEveryLongEnoughEdit();
    void tokenCheckRetriesWhileTheNetworkErrorShows();
    void tokenCheckRetriesWhenTheNetworkComesBack();
    void backAndForwardKeepValuesWithoutNewRequests();
    void userIdRule_data();
    void userIdRule();
    void pickingAFolder_data();
    void pickingAFolder();
    void projectPageProceedRule();
    void projectPageComesBackWithItsValues();
    void openTelegramLinks();
    void keyboard();
    void launchHandsOverTheProjectOnce();
    void skipCallsOnSkipOnly();
    void checksEndingAfterTheWizardIsGoneAreDropped();
};

void TestOnboardingWizard::headerAndNavigationFollowTheStep_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<bool>("back");
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QString>("page");
    QTest::newRow("welcome") << 0 << "Welcome" << "1/6" << true << false << "Continue" << "welcomeStep";
    QTest::newRow("prerequisites") << 1 << "Prerequisites" << "2/6" << false << true << "Continue" << "prerequisitesStep";
    QTest::newRow("create bot") << 2 << "Create Bot" << "3/6" << false << true << "Continue" << "createBotStep";
    QTest::newRow("user ID") << 3 << "User ID" << "4/6" << false << true << "Continue" << "getUserIdStep";
    QTest::newRow("project") << 4 << "Project" << "5/6" << false << true << "Continue" << "selectProjectStep";
    QTest::newRow("launch") << 5 << "Launch" << "6/6" << false << true << "Launch Bot" << "reviewStep";
}

void TestOnboardingWizard::headerAndNavigationFollowTheStep()
{
    QFETCH(int, step);
    QFETCH(QString, title);
    QFETCH(QString, counter);
    QFETCH(bool, skip);
    QFETCH(bool, back);
    QFETCH(QString, primary);
    QFETCH(QString, page);
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(step));
    QCOMPARE(wizard.text(QStringLiteral("stepTitle")), title);
    QCOMPARE(wizard.text(QStringLiteral("stepCounter")), counter);
    QCOMPARE(wizard.shown(QStringLiteral("skipButton")), skip);
    QCOMPARE(wizard.shown(QStringLiteral("wizardBackButton")), back);
    QCOMPARE(wizard.primary()->text(), primary);
    QCOMPARE(wizard.widget->page()->objectName(), page);
    QCOMPARE(wizard.find<StepIndicator>(QStringLiteral("stepIndicator"))->currentStep(), step);
    if (step == 0 || step == 5)
        QVERIFY(wizard.primary()->isEnabled());
}

void TestOnboardingWizard::stepIndicatorMarksDoneAndCurrent()
{
    StepIndicator indicator(2, 6);
    using Circle = StepIndicator::Circle;
    const QList<Circle> expected{Circle::done, Circle::done, Circle::current, Circle::upcoming, Circle::upcoming, Circle::upcoming};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(indicator.circle(i), expected[i]);
    QVERIFY(indicator.lineIsAccent(0));
    QVERIFY(indicator.lineIsAccent(1));
    QVERIFY(!indicator.lineIsAccent(2));
    QVERIFY(!indicator.lineIsAccent(3));
}

void TestOnboardingWizard::pagesLineUpWithTheBars_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("welcome") << 0 << 700 << false;
    QTest::newRow("prerequisites, not found") << 1 << 700 << false;
    QTest::newRow("bot token") << 2 << 700 << false;
    QTest::newRow("bot token in a short window: the page scrolls") << 2 << 430 << true;
    QTest::newRow("user ID") << 3 << 700 << false;
    QTest::newRow("project") << 4 << 700 << false;
    QTest::newRow("review") << 5 << 700 << false;
}

void TestOnboardingWizard::pagesLineUpWithTheBars()
{
    QFETCH(int, step);
    QFETCH(int, height);
    QFETCH(bool, scrolls);
    Wizard wizard;
    if (step == 1)
        wizard.claude = ClaudeInstallCheck{false, std::nullopt, {}};
    wizard.open();
    if (step == 1) {
        wizard.clickContinue();
        QTRY_VERIFY(!wizard.state().isCheckingClaude());
    } else {
        QVERIFY(wizard.advanceTo(step));
    }
    wizard.widget->resize(400, height);
    QTest::qWait(20);
    const auto box = [&](const QWidget *widget) { return QRect(widget->mapTo(wizard.widget.get(), QPoint(0, 0)), widget->size()); };

    // The cards and fields of the page span the width between the same
    // margins as the bars, and end where the primary button ends.
    const int right = box(wizard.primary()).right();
    QCOMPARE(right, 400 - StepPage::sideMargin - 1);
    int checked = 0;
    for (QWidget *child : wizard.find<StepPage>(QString())->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const bool card = child->property("role").toString() == QLatin1String("card");
        if (!child->isVisibleTo(wizard.widget.get()) || (!card && !qobject_cast<QLineEdit *>(child)))
            continue;
        ++checked;
        QCOMPARE(box(child).left(), StepPage::sideMargin);
        QCOMPARE(box(child).right(), right);
    }
    QVERIFY(checked > 0);
    QCOMPARE(wizard.find<QScrollArea>(QStringLiteral("stepScroll"))->verticalScrollBar()->isVisible(), scrolls);
    // The title is centred in the window.
    auto *title = wizard.find<QLabel>(QStringLiteral("stepTitle"));
    QCOMPARE(box(title).center().x() + (box(title).width() % 2 ? 0 : 1), 200);
}

void TestOnboardingWizard::prerequisitesShowCheckingAtOnce()
{
    Wizard wizard;
    wizard.holdClaude = true;
    wizard.open();
    QVERIFY(wizard.state().isCheckingClaude());
    wizard.clickContinue();
    QCOMPARE(wizard.state().currentStep(), 1);
    QCOMPARE(wizard.text(QStringLiteral("claudeStatusLine")), QStringLiteral("Checking..."));
    QVERIFY(wizard.shown(QStringLiteral("claudeCheckSpinner")));
    QVERIFY(!wizard.shown(QStringLiteral("installCard")));
    QVERIFY(!wizard.shown(QStringLiteral("checkAgainButton")));
    QVERIFY(!wizard.primary()->isEnabled());
    wizard.holdClaude = false;
    QTRY_VERIFY(wizard.primary()->isEnabled());
}

void TestOnboardingWizard::claudeStates_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("instructions");
    QTest::newRow("found") << true << "/opt/node/bin/claude" << "Found at /opt/node/bin/claude" << false;
    QTest::newRow("found, no path reported") << true << "" << "Found at system path" << false;
    QTest::newRow("not found") << false << "" << "Not found" << true;
}

void TestOnboardingWizard::claudeStates()
{
    QFETCH(bool, installed);
    QFETCH(QString, path);
    QFETCH(QString, line);
    QFETCH(bool, instructions);
    Wizard wizard;
    wizard.claude = ClaudeInstallCheck{installed, path.isEmpty() ? std::nullopt : std::optional<QString>(path), {}};
    wizard.open();
    wizard.clickContinue();
    QTRY_VERIFY(!wizard.state().isCheckingClaude());
    QCOMPARE(wizard.find<ElidedLabel>(QStringLiteral("claudeStatusLine"))->text(), line);
    QCOMPARE(wizard.shown(QStringLiteral("installCard")), instructions);
    QCOMPARE(wizard.shown(QStringLiteral("checkAgainButton")), instructions);
    QCOMPARE(wizard.primary()->isEnabled(), installed);
    QCOMPARE(wizard.find(QStringLiteral("claudeStatusCard"))->property("tint").toString(),
             installed ? QStringLiteral("green") : QStringLiteral("red"));
}

void TestOnboardingWizard::checkAgainRunsANewCheck()
{
    Wizard wizard;
    wizard.claude = ClaudeInstallCheck{false, std::nullopt, QStringLiteral("not found")};
    wizard.open();
    wizard.clickContinue();
    QTRY_VERIFY(wizard.shown(QStringLiteral("checkAgainButton")));
    QCOMPARE(wizard.claudeChecks, 1);
    wizard.claude = ClaudeInstallCheck{true, QStringLiteral("/usr/local/bin/claude"), {}};
    wizard.holdClaude = true;
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("checkAgainButton")), Qt::LeftButton);
    QCOMPARE(wizard.claudeChecks, 2);
    QCOMPARE(wizard.find<ElidedLabel>(QStringLiteral("claudeStatusLine"))->text(), QStringLiteral("Checking..."));
    QVERIFY(!wizard.shown(QStringLiteral("checkAgainButton")));
    wizard.holdClaude = false;
    QTRY_VERIFY(wizard.primary()->isEnabled());
    QVERIFY(!wizard.shown(QStringLiteral("installCard")));
}

void TestOnboardingWizard::copyPutsTheExactCommand()
{
    Wizard wizard;
    wizard.claude = ClaudeInstallCheck{false, std::nullopt, {}};
    wizard.open();
    wizard.clickContinue();
    QTRY_VERIFY(wizard.shown(QStringLiteral("copyCommandButton")));
    QCOMPARE(wizard.find(QStringLiteral("copyCommandButton"))->toolTip(), QStringLiteral("Copy to clipboard"));
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("copyCommandButton")), Qt::LeftButton);
    QCOMPARE(wizard.platform.clipboard.content, QStringLiteral("npm install -g @anthropic-ai/claude-code"));
}

void TestOnboardingWizard::tokenCheck_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("fault"); // 0 none, 1 raw answer, 2 nothing listening
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("bot");
    const QString good = FakeBotApiServer::defaultToken;
    const QString format = QStringLiteral("Invalid token format. Should look like: 123456789:ABCdef-GHI...");
    QTest::newRow("valid") << good << 0 << QByteArray() << 1 << "" << "@el_mon_test_bot";
    QTest::newRow("rejected (401)") << revokedToken << 0 << QByteArray() << 1 << "Unauthorized" << "";
    QTest::newRow("malformed JSON") << good << 1 << QByteArray("{\"ok\":tru") << 1
                                    << "Validation failed: the answer is not valid JSON" << "";
    QTest::newRow("network failure") << good << 2 << QByteArray() << 0 << "Network error - check your internet connection"
                                     << "";
    QTest::newRow("19 characters: no check") << good.left(19) << 0 << QByteArray() << 0 << "" << "";
    QTest::newRow("20 characters: checked") << good.left(20) << 0 << QByteArray() << 1 << "Unauthorized" << "";
    QTest::newRow("20 characters, not a token") << QStringLiteral("12345678901234567890") << 0 << QByteArray() << 0
                                                << format << "";
    QTest::newRow("trailing space") << good + QLatin1Char(' ') << 0 << QByteArray() << 0 << format << "";
    QTest::newRow("ok without username") << good << 1 << QByteArray(R"({"ok":true,"result":{"id":1,"first_name":"B"}})")
                                         << 1 << "" << "";
}

void TestOnboardingWizard::tokenCheck()
{
    QFETCH(QString, token);
    QFETCH(int, fault);
    QFETCH(QByteArray, body);
    QFETCH(int, requests);
    QFETCH(QString, error);
    QFETCH(QString, bot);
    Wizard wizard;
    if (fault == 1)
        wizard.server.injectFault(QStringLiteral("getMe"), Fault::rawAnswer(200, body));
    if (fault == 2)
        wizard.environment.telegramApiServer = LocalHttpServer::unusedAddress();
    wizard.open();
    QVERIFY(wizard.advanceTo(2));
    auto *field = wizard.find<QLineEdit>(QStringLiteral("tokenField"));
    Wizard::paste(field, token);
    QCOMPARE(field->text(), token);
    QCOMPARE(wizard.state().botToken(), token);
    QTRY_VERIFY(!wizard.state().isValidatingToken());
    QTest::qWait(20);
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), requests);
    QCOMPARE(wizard.shown(QStringLiteral("tokenError")), !error.isEmpty());
    if (!error.isEmpty()) {
        QCOMPARE(wizard.text(QStringLiteral("tokenError")), error);
        QVERIFY(wizard.errorIconShown(QStringLiteral("tokenError")));
    }
    QCOMPARE(field->property("error").toBool(), !error.isEmpty());
    QCOMPARE(wizard.shown(QStringLiteral("botConnectedCard")), !bot.isEmpty());
    QCOMPARE(wizard.shown(QStringLiteral("tokenCheckMark")), !bot.isEmpty());
    if (!bot.isEmpty())
        QCOMPARE(wizard.text(QStringLiteral("botUsernameLabel")), bot);
    QCOMPARE(wizard.primary()->isEnabled(), !bot.isEmpty());
    // The token is never part of what the page says.
    for (QLabel *label : wizard.widget->findChildren<QLabel *>())
        QVERIFY2(token.size() < 20 || !label->text().contains(token), qPrintable(label->objectName()));
}

void TestOnboardingWizard::shortTokenClearsAnEarlierResult()
{
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(2));
    auto *field = wizard.find<QLineEdit>(QStringLiteral("tokenField"));
    Wizard::paste(field, FakeBotApiServer::defaultToken);
    QTRY_VERIFY(wizard.shown(QStringLiteral("botConnectedCard")));
    Wizard::paste(field, FakeBotApiServer::defaultToken.left(19));
    QVERIFY(!wizard.shown(QStringLiteral("botConnectedCard")));
    QVERIFY(!wizard.shown(QStringLiteral("tokenError")));
    QVERIFY(!wizard.primary()->isEnabled());
    QTest::qWait(50);
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), 1);

    Wizard::paste(field, revokedToken);
    QTRY_VERIFY(wizard.shown(QStringLiteral("tokenError")));
    Wizard::paste(field, revokedToken.left(5));
    QVERIFY(!wizard.shown(QStringLiteral("tokenError")));
    QCOMPARE(field->property("error").toBool(), false);
}

void TestOnboardingWizard::olderAnswerArrivingLastIsDropped()
{
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(2));
    auto *field = wizard.find<QLineEdit>(QStringLiteral("tokenField"));
    // The first check (a rejected token) is answered late, after the second.
    wizard.server.injectFault(QStringLiteral("getMe"), Fault::delay(400));
    Wizard::paste(field, revokedToken);
    QVERIFY(wizard.server.waitForCall(QStringLiteral("getMe")));
    QVERIFY(wizard.shown(QStringLiteral("tokenSpinner")));
    Wizard::paste(field, FakeBotApiServer::defaultToken);
    QTRY_VERIFY(wizard.shown(QStringLiteral("botConnectedCard")));
    // Let the late answer arrive.
    QTest::qWait(600);
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), 2);
    QCOMPARE(wizard.state().botUsername().value_or(QString()), QStringLiteral("el_mon_test_bot"));
    QVERIFY(!wizard.state().tokenError());
    QVERIFY(!wizard.state().isValidatingToken());
    QVERIFY(wizard.shown(QStringLiteral("botConnectedCard")));
    QVERIFY(!wizard.shown(QStringLiteral("tokenError")));
    QVERIFY(wizard.primary()->isEnabled());

    // And the other way round: a valid answer for a token no longer in the field.
    wizard.server.injectFault(QStringLiteral("getMe"), Fault::delay(300));
    Wizard::paste(field, FakeBotApiServer::defaultToken + QStringLiteral("x"));
    Wizard::paste(field, revokedToken);
    QTRY_VERIFY(wizard.shown(QStringLiteral("tokenError")));
    QTest::qWait(450);
    QVERIFY(!wizard.state().botUsername());
    QVERIFY(!wizard.primary()->isEnabled());
}

void TestOnboardingWizard::typingTheTokenChecksEveryLongEnoughEdit()
{
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(2));
    const QString token = FakeBotApiServer::defaultToken;
    QTest::keyClicks(wizard.find<QLineEdit>(QStringLiteral("tokenField")), token);
    QTRY_VERIFY(wizard.primary()->isEnabled());
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), token.size() - 19);
    QCOMPARE(wizard.state().botUsername().value_or(QString()), QStringLiteral("el_mon_test_bot"));
}

// Opens the wizard on the token page, where the check of a good token failed
// for the network: Telegram cannot be reached for the first unreachable checks.
static bool showNetworkError(Wizard &wizard, std::chrono::milliseconds retryInterval, int unreachable)
{
    wizard.environment.tokenCheckTimeout = 150ms;
    wizard.environment.tokenRetryInterval = retryInterval;
    wizard.server.injectFault(QStringLiteral("getMe"), Fault::hang(), unreachable);
    wizard.open();
    if (!wizard.advanceTo(2))
        return false;
    Wizard::paste(wizard.find<QLineEdit>(QStringLiteral("tokenField")), FakeBotApiServer::defaultToken);
    return QTest::qWaitFor([&] {
        return wizard.state().tokenError() == std::optional<QString>(QStringLiteral("Network error - check your internet connection"));
    });
}

void TestOnboardingWizard::tokenCheckRetriesWhileTheNetworkErrorShows()
{
    Wizard wizard;
    // Telegram cannot be reached for the first check and the first retry.
    QVERIFY(showNetworkError(wizard, 400ms, 2));
    QElapsedTimer sinceError;
    sinceError.start();

    // Not more often than the interval; the error stays shown meanwhile.
    QTest::qWait(250);
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), 1);
    QVERIFY(wizard.shown(QStringLiteral("tokenError")));
    QVERIFY(!wizard.shown(QStringLiteral("tokenSpinner")));
    QVERIFY(wizard.server.waitForCall(QStringLiteral("getMe"), 2));
    QVERIFY(sinceError.elapsed() >= 350);
    // The network is back by the next one: the bot is found without an edit.
    QTRY_VERIFY_WITH_TIMEOUT(wizard.state().botUsername(), 3000);
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), 3);
    QVERIFY(sinceError.elapsed() >= 750);
    QVERIFY(wizard.shown(QStringLiteral("botConnectedCard")));
    QVERIFY(!wizard.shown(QStringLiteral("tokenError")));
    QVERIFY(wizard.primary()->isEnabled());
    QTest::qWait(500);
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), 3); // done: no more checks

    // Another error than the network's is not retried.
    Wizard refused;
    refused.environment.tokenRetryInterval = 100ms;
    refused.open();
    QVERIFY(refused.advanceTo(2));
    Wizard::paste(refused.find<QLineEdit>(QStringLiteral("tokenField")), QStringLiteral("987654321:AAEwrong-token_value"));
    QTRY_VERIFY(refused.state().tokenError());
    QTest::qWait(350);
    QCOMPARE(refused.server.callCount(QStringLiteral("getMe")), 1);
}

void TestOnboardingWizard::tokenCheckRetriesWhenTheNetworkComesBack()
{
    Wizard wizard;
    QVERIFY(showNetworkError(wizard, 1h, 1)); // only the network's return checks again

    // Off the page, the return of the network checks nothing.
    wizard.clickBack();
    emit wizard.networkReturn->cameBack();
    QTest::qWait(100);
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), 1);

    // Back on it, with the error shown: the check runs at once.
    wizard.clickContinue();
    QVERIFY(wizard.shown(QStringLiteral("tokenError")));
    emit wizard.networkReturn->cameBack();
    QTRY_VERIFY(wizard.state().botUsername());
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), 2);

    // An edit while the retry is on its way wins over the retry's answer.
    Wizard edited;
    QVERIFY(showNetworkError(edited, 1h, 1));
    auto *field = edited.find<QLineEdit>(QStringLiteral("tokenField"));
    edited.server.injectFault(QStringLiteral("getMe"), Fault::delay(300), 1);
    emit edited.networkReturn->cameBack();
    QVERIFY(edited.server.waitForCall(QStringLiteral("getMe"), 2));
    Wizard::paste(field, QStringLiteral("987654321:AAEwrong-token_value"));
    QTRY_VERIFY(!edited.state().isValidatingToken() && edited.state().tokenError());
    QTest::qWait(400);
    QCOMPARE(edited.state().tokenError().value_or(QString()), QStringLiteral("Unauthorized"));
    QVERIFY(!edited.state().botUsername());
}

void TestOnboardingWizard::backAndForwardKeepValuesWithoutNewRequests()
{
    QTemporaryDir folder;
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(5, folder.path()));
    const int requests = wizard.server.callCount(QStringLiteral("getMe"));
    for (int i = 0; i < 4; ++i)
        wizard.clickBack();
    QCOMPARE(wizard.state().currentStep(), 1);
    wizard.clickContinue();
    QCOMPARE(wizard.find<QLineEdit>(QStringLiteral("tokenField"))->text(), FakeBotApiServer::defaultToken);
    QVERIFY(wizard.shown(QStringLiteral("botConnectedCard")));
    QVERIFY(wizard.primary()->isEnabled());
    wizard.clickContinue();
    QCOMPARE(wizard.find<QLineEdit>(QStringLiteral("userIdField"))->text(), QStringLiteral("1609506098"));
    QVERIFY(wizard.shown(QStringLiteral("userIdOkCard")));
    wizard.clickContinue();
    QCOMPARE(wizard.find<ElidedLabel>(QStringLiteral("folderPath"))->text(), folder.path());
    QCOMPARE(wizard.find<QLineEdit>(QStringLiteral("projectNameField"))->text(), QFileInfo(folder.path()).fileName());
    wizard.clickContinue();
    QCOMPARE(wizard.state().currentStep(), 5);
    QTest::qWait(50);
    QCOMPARE(wizard.server.callCount(QStringLiteral("getMe")), requests);
}

void TestOnboardingWizard::userIdRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("error");
    QTest::newRow("digits") << "1609506098" << true << false;
    QTest::newRow("leading zeros") << "007" << true << false;
    QTest::newRow("minus sign") << "-42" << false << true;
    QTest::newRow("space between digits") << "12 34" << false << true;
    QTest::newRow("letters") << "abc" << false << true;
    QTest::newRow("typed and erased") << "" << false << false;
}

void TestOnboardingWizard::userIdRule()
{
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QFETCH(bool, error);
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(3));
    auto *field = wizard.find<QLineEdit>(QStringLiteral("userIdField"));
    if (typed.isEmpty()) {
        QTest::keyClicks(field, QStringLiteral("12"));
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(field, typed);
    }
    QCOMPARE(wizard.state().userId(), typed);
    QCOMPARE(wizard.state().isUserIdValid(), valid);
    QCOMPARE(wizard.primary()->isEnabled(), valid);
    QCOMPARE(wizard.shown(QStringLiteral("userIdError")), error);
    QCOMPARE(wizard.shown(QStringLiteral("userIdOkCard")), valid);
    QCOMPARE(wizard.shown(QStringLiteral("userIdCheckMark")), valid);
    if (error) {
        QCOMPARE(wizard.text(QStringLiteral("userIdError")), QStringLiteral("User ID should contain only numbers"));
        QVERIFY(wizard.errorIconShown(QStringLiteral("userIdError")));
    }
}

void TestOnboardingWizard::pickingAFolder_data()
{
    QTest::addColumn<int>("gitKind"); // 0 none, 1 folder, 2 file
    QTest::addColumn<QString>("line");
    QTest::newRow(".git folder") << 1 << "Git repository detected";
    QTest::newRow(".git file") << 2 << "Not a git repository (recommended for version control)";
    QTest::newRow("no .git") << 0 << "Not a git repository (recommended for version control)";
}

void TestOnboardingWizard::pickingAFolder()
{
    QFETCH(int, gitKind);
    QFETCH(QString, line);
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("app"));
    QDir().mkpath(folder);
    if (gitKind == 1)
        QDir().mkpath(folder + QStringLiteral("/.git"));
    if (gitKind == 2) {
        QFile file(folder + QStringLiteral("/.git"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("gitdir: ../elsewhere\n");
    }
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(4));
    QVERIFY(!wizard.shown(QStringLiteral("gitLine")));
    QCOMPARE(wizard.text(QStringLiteral("folderTileTitle")), QStringLiteral("Choose a folder"));
    auto *name = wizard.find<QLineEdit>(QStringLiteral("projectNameField"));
    QTest::keyClicks(name, QStringLiteral("typed first"));

    wizard.platform.folderPicker.nextFolder = folder;
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("folderTile")), Qt::LeftButton);
    QTRY_COMPARE(wizard.state().projectPath(), folder);
    // The folder's last part replaces whatever name was typed.
    QCOMPARE(name->text(), QStringLiteral("app"));
    QCOMPARE(wizard.state().projectName(), QStringLiteral("app"));
    QCOMPARE(wizard.text(QStringLiteral("folderTileTitle")), QStringLiteral("Folder selected"));
    QCOMPARE(wizard.find<ElidedLabel>(QStringLiteral("folderPath"))->text(), folder);
    QVERIFY(wizard.shown(QStringLiteral("gitLine")));
    QCOMPARE(wizard.text(QStringLiteral("gitText")), line);
    QVERIFY(wizard.primary()->isEnabled());

    // Cancelling the picker changes nothing.
    wizard.platform.folderPicker.nextFolder.reset();
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("folderTile")), Qt::LeftButton);
    QTest::qWait(20);
    QCOMPARE(wizard.platform.folderPicker.shown, 2);
    QCOMPARE(wizard.state().projectPath(), folder);
    QCOMPARE(name->text(), QStringLiteral("app"));
}

void TestOnboardingWizard::projectPageProceedRule()
{
    QTemporaryDir folder;
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(4));
    auto *name = wizard.find<QLineEdit>(QStringLiteral("projectNameField"));
    // A name without a folder: reported with an empty path.
    QTest::keyClicks(name, QStringLiteral("mine"));
    QCOMPARE(wizard.state().projectPath(), QString());
    QCOMPARE(wizard.state().projectName(), QStringLiteral("mine"));
    QVERIFY(!wizard.primary()->isEnabled());
    wizard.platform.folderPicker.nextFolder = folder.path();
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("folderTile")), Qt::LeftButton);
    QTRY_VERIFY(wizard.primary()->isEnabled());
    // A folder with the name cleared.
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Delete);
    QCOMPARE(wizard.state().projectName(), QString());
    QVERIFY(!wizard.primary()->isEnabled());
    // Spaces only count as a name here.
    QTest::keyClicks(name, QStringLiteral("   "));
    QVERIFY(wizard.primary()->isEnabled());
}

void TestOnboardingWizard::projectPageComesBackWithItsValues()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("repo"));
    QDir().mkpath(folder + QStringLiteral("/.git"));
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(4));
    wizard.platform.folderPicker.nextFolder = folder;
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("folderTile")), Qt::LeftButton);
    QTRY_VERIFY(wizard.primary()->isEnabled());
    QTest::keyClicks(wizard.find<QLineEdit>(QStringLiteral("projectNameField")), QStringLiteral("-2"));
    wizard.clickBack();
    wizard.clickContinue();
    QCOMPARE(wizard.find<QLineEdit>(QStringLiteral("projectNameField"))->text(), QStringLiteral("repo-2"));
    QCOMPARE(wizard.text(QStringLiteral("gitText")), QStringLiteral("Git repository detected"));
    QVERIFY(wizard.find<SelectProjectStep>(QStringLiteral("selectProjectStep"))->isGitRepo());
    QVERIFY(wizard.primary()->isEnabled());
}

void TestOnboardingWizard::openTelegramLinks()
{
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(2));
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("openBotFatherButton")), Qt::LeftButton);
    QTRY_COMPARE(wizard.platform.urlOpener.opened, QList<QUrl>{QUrl(QStringLiteral("https://t.me/BotFather"))});
    QVERIFY(wizard.advanceTo(3));
    wizard.platform.urlOpener.openable = false;
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("openUserInfoBotButton")), Qt::LeftButton);
    QTest::qWait(20);
    QCOMPARE(wizard.platform.urlOpener.opened.size(), 1);
    wizard.platform.urlOpener.openable = true;
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("openUserInfoBotButton")), Qt::LeftButton);
    QTRY_COMPARE(wizard.platform.urlOpener.opened.last(), QUrl(QStringLiteral("https://t.me/userinfobot")));
}

void TestOnboardingWizard::keyboard()
{
    Wizard wizard;
    wizard.claude = ClaudeInstallCheck{false, std::nullopt, {}};
    wizard.open();
    wizard.widget->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(wizard.widget.get()));
    // The focus starts on Continue; Tab goes through the page, Back, Continue.
    QCOMPARE(QApplication::focusWidget(), wizard.primary());
    QTest::keyClick(wizard.widget.get(), Qt::Key_Escape);
    QCOMPARE(wizard.state().currentStep(), 0);
    QTest::keyClick(wizard.widget.get(), Qt::Key_Return);
    QCOMPARE(wizard.state().currentStep(), 1);
    QTRY_VERIFY(!wizard.state().isCheckingClaude());
    // Continue is not allowed without claude: Enter does nothing.
    QTest::keyClick(wizard.widget.get(), Qt::Key_Enter);
    QCOMPARE(wizard.state().currentStep(), 1);
    QTest::keyClick(wizard.widget.get(), Qt::Key_Escape);
    QCOMPARE(wizard.state().currentStep(), 0);

    // Enter in a text field continues too; the field takes the focus on its page.
    wizard.claude = ClaudeInstallCheck{true, std::nullopt, {}};
    auto recheck = wizard.state().checkClaudeCli();
    QTRY_VERIFY(wizard.state().claudeInstalled());
    QVERIFY(wizard.advanceTo(3));
    auto *field = wizard.find<QLineEdit>(QStringLiteral("userIdField"));
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("42"));
    QTest::keyClick(field, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), wizard.find(QStringLiteral("wizardBackButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), wizard.primary());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), wizard.find(QStringLiteral("openUserInfoBotButton")));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(wizard.state().currentStep(), 4);
    QTest::keyClick(wizard.find<QLineEdit>(QStringLiteral("projectNameField")), Qt::Key_Escape);
    QCOMPARE(wizard.state().currentStep(), 3);
}

void TestOnboardingWizard::launchHandsOverTheProjectOnce()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("my app"));
    QDir().mkpath(folder);
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(4));
    wizard.platform.folderPicker.nextFolder = folder;
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("folderTile")), Qt::LeftButton);
    QTRY_COMPARE(wizard.state().projectName(), QStringLiteral("my app"));
    auto *name = wizard.find<QLineEdit>(QStringLiteral("projectNameField"));
    QTest::keyClicks(name, QStringLiteral("  "));
    wizard.clickContinue();
    QCOMPARE(wizard.state().currentStep(), 5);
    QCOMPARE(wizard.primary()->text(), QStringLiteral("Launch Bot"));
    QVERIFY(wizard.primary()->isEnabled());
    wizard.clickContinue();
    wizard.clickContinue(); // a second click while the controller works: ignored
    QCOMPARE(wizard.completed.size(), 1);
    const ProjectConfig &project = wizard.completed.first();
    QCOMPARE(project.name, QStringLiteral("my app  ")); // taken unchanged
    QCOMPARE(project.path, folder);
    QCOMPARE(project.telegramBotToken, FakeBotApiServer::defaultToken);
    QCOMPARE(project.telegramUserId, QStringLiteral("1609506098"));
    QCOMPARE(wizard.skipped, 0);
    // The wizard stays on its last page until it is replaced.
    QCOMPARE(wizard.state().currentStep(), 5);
}

void TestOnboardingWizard::skipCallsOnSkipOnly()
{
    Wizard wizard;
    wizard.open();
    QTest::mouseClick(wizard.find<QPushButton>(QStringLiteral("skipButton")), Qt::LeftButton);
    QCOMPARE(wizard.skipped, 1);
    QVERIFY(wizard.completed.isEmpty());
}

void TestOnboardingWizard::checksEndingAfterTheWizardIsGoneAreDropped()
{
    Wizard wizard;
    wizard.open();
    QVERIFY(wizard.advanceTo(2));
    wizard.server.injectFault(QStringLiteral("getMe"), Fault::delay(200));
    Wizard::paste(wizard.find<QLineEdit>(QStringLiteral("tokenField")), FakeBotApiServer::defaultToken);
    QVERIFY(wizard.server.waitForCall(QStringLiteral("getMe")));
    wizard.holdClaude = true;
    auto check = wizard.state().checkClaudeCli();
    wizard.widget.reset();
    wizard.holdClaude = false;
    QTest::qWait(400);
    QVERIFY(wizard.completed.isEmpty());
}

QTEST_MAIN(TestOnboardingWizard)
#include "tst_onboardingwizard.moc"
