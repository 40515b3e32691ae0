#include "app/TrayControl.h"
#include "app/TrayvaneAppState.h"
#include "logging/LogService.h"
#include "onboarding/OnboardingWizard.h"
#include "onboarding/OnboardingWizardState.h"
#include "runner/RootScreen.h"
#include "screens/MainContent.h"
#include "screens/ProjectCard.h"
#include "settings/SettingsManager.h"
#include "support/AsyncTest.h"
#include "support/ControllerFixture.h"
#include "support/FakeBotApiServer.h"
#include "support/FakePlatform.h"
#include "support/FileContent.h"
#include "support/LocalHttpServer.h"
#include "support/ProcessLog.h"
#include "support/QuickBotEnvironment.h"
#include "support/TestHome.h"
#include "telegram/BotManager.h"
#include "widgets/ElidedLabel.h"
#include "widgets/NoticeBar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

// The application as the window sees it: a real controller over a temporary
// home (with the fake claude), fake platform services, bots talking to the
// fake Bot API server, and the root screen on top, sized as the fake window.
struct Application : ControllerFixture
{
    LocalHttpServer maker;
    std::unique_ptr<RootScreen> root;

    ~Application()
    {
        root.reset();
        if (!state)
            return;
        for (BotManager *manager : state->bots().managers().managers()) {
            if (manager && manager->isRunning())
                AsyncTest::settle(manager->stop());
        }
        state->dispose();
    }

    // Creates the controller and the root screen, then starts the controller.
    bool start()
    {
        TrayvaneAppState::Dependencies deps = dependencies();
        deps.botEnvironment = quickBotEnvironment(server.url());
        state = std::make_unique<TrayvaneAppState>(std::move(deps));
        OnboardingEnvironment onboarding = OnboardingEnvironment::fromBuild();
        onboarding.telegramApiServer = server.url();
        onboarding.claude = state->bots().environment().claude;
        onboarding.makerApiServer = maker.url();
        root = std::make_unique<RootScreen>(*state, onboarding);
        root->noticeBar()->setDuration(150ms);
        root->resize(platform.window.size);
        root->show();
        // The window follows the size the controller gives it.
        QObject::connect(state.get(), &TrayvaneAppState::changed, root.get(), [this] { root->resize(platform.window.size); });
        state->initState();
        if (!QTest::qWaitFor([this] { return !state->isLoading(); }, 5000))
            return false;
        // The screen follows within the gap it keeps between rebuilds.
        QTest::qWait(int(TrayControl::refreshGap.count()) + 10);
        return true;
    }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return root->findChild<T *>(name);
    }
    bool shown(const QString &name) const
    {
        QWidget *found = find(name);
        return found && found->isVisibleTo(root.get());
    }
    void click(const QString &name) const
    {
        auto *button = find<QPushButton>(name);
        QVERIFY2(button && button->isVisibleTo(root.get()), qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QLineEdit *field(const QString &name) const { return find<QLineEdit>(name); }
    ProjectCard *card(const QString &name) const { return find<ProjectCard>(QStringLiteral("project_") + name); }
};

} // namespace

class TestRootScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newUserGoesFromNothingToAWorkingBot();
    void skippingTheWizardShowsTheEmptyList();
    void startUpShowsTheSpinnerThenTheList();
    void formattedAnswersSwitchIsSaved();
    void typingSurvivesChangesOfState();
    void noticesShowBrieflyAtTheBottom();
    void failedStartShowsOnTheCardAndAsANotice_data();
    void failedStartShowsOnTheCardAndAsANotice();
    void launchStartTriedAgainShowsOnTheCard();
    void windowIsDraggedByItsTopBar_data();
    void windowIsDraggedByItsTopBar();
    void editRenameAndRemoveThroughTheController();
    void swipeRemovesAStoppedProjectAndRefusesARunningOne();

private:
    QTemporaryDir _processHome;
};

void TestRootScreen::initTestCase()
{
    QVERIFY(initProcessLog(_processHome));
}

void TestRootScreen::newUserGoesFromNothingToAWorkingBot()
{
    Application app;
    const QString folder = app.home.filePath(QStringLiteral("code/weather-app"));
    QDir().mkpath(folder + QStringLiteral("/.git"));
    QVERIFY(!QFileInfo::exists(app.settingsFolder + QStringLiteral("/settings.prod.json")));
    QVERIFY(app.start());

    // First run: the wizard, in the larger window.
    QVERIFY(app.root->wizard());
    QVERIFY(!app.root->mainContent());
    QCOMPARE(app.platform.window.size, QSize(400, 700));
    QCOMPARE(app.root->size(), QSize(400, 700));
    OnboardingWizardState &wizard = app.root->wizard()->state();

    // Welcome.
    app.click(QStringLiteral("continueButton"));
    // Prerequisites: the fake claude is found.
    QTRY_VERIFY(wizard.claudeInstalled());
    QVERIFY(app.find<ElidedLabel>(QStringLiteral("claudeStatusLine"))->text().startsWith(QStringLiteral("Found at ")));
    app.click(QStringLiteral("continueButton"));
    // The bot token, typed key by key; every edit from 20 characters on is checked.
    QTest::keyClicks(app.field(QStringLiteral("tokenField")), FakeBotApiServer::defaultToken);
    QTRY_VERIFY(app.shown(QStringLiteral("botConnectedCard")));
    QCOMPARE(app.find<QLabel>(QStringLiteral("botUsernameLabel"))->text(), QStringLiteral("@el_mon_test_bot"));
    app.click(QStringLiteral("continueButton"));
    // The user ID.
    QTest::keyClicks(app.field(QStringLiteral("userIdField")), QStringLiteral("1609506098"));
    QVERIFY(app.shown(QStringLiteral("userIdOkCard")));
    app.click(QStringLiteral("continueButton"));
    // The project folder.
    app.platform.folderPicker.nextFolder = folder;
    app.click(QStringLiteral("folderTile"));
    QTRY_COMPARE(app.field(QStringLiteral("projectNameField"))->text(), QStringLiteral("weather-app"));
    QCOMPARE(app.find<QLabel>(QStringLiteral("gitText"))->text(), QStringLiteral("Git repository detected"));
    app.click(QStringLiteral("continueButton"));
    // Review, then launch.
    QCOMPARE(app.find<QLabel>(QStringLiteral("stepTitle"))->text(), QStringLiteral("Launch"));
    app.click(QStringLiteral("continueButton"));

    // The main screen replaces the wizard, in the normal window.
    QTRY_VERIFY(app.root->mainContent());
    QVERIFY(!app.root->wizard());
    QCOMPARE(app.platform.window.size, QSize(360, 520));
    QTRY_COMPARE(app.root->size(), QSize(360, 520));
    const QList<ProjectConfig> saved = app.savedProjects();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first(), (ProjectConfig{QStringLiteral("weather-app"), folder, FakeBotApiServer::defaultToken,
                                           QStringLiteral("1609506098")}));

    // The bot polls, and its card says so.
    QVERIFY(app.server.waitForCall(QStringLiteral("getUpdates")));
    QTRY_VERIFY(app.state->bots().managers().value(QStringLiteral("weather-app"))->isRunning());
    QTRY_VERIFY(app.card(QStringLiteral("weather-app")) && app.card(QStringLiteral("weather-app"))->view().running);
    QTRY_COMPARE(app.find<QLabel>(QStringLiteral("statusBadge"))->text(), QStringLiteral("1/1 running"));

    // A text message is answered by claude (the fake one answers "ok").
    app.server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("What files are in this project?")));
    QVERIFY(app.answered());

    // The events of this wizard, once each.
    QVERIFY(app.maker.waitForRequests(2));
    QStringList events;
    for (const LocalHttpServer::Request &request : app.maker.requests())
        events << QString::fromStdString(nlohmann::json::parse(request.body.toStdString()).value("event", std::string()));
    QCOMPARE(events, (QStringList{QStringLiteral("started"), QStringLiteral("claudecli_complete")}));

    // The token is nowhere in the activity log or the log files.
    const QString token = FakeBotApiServer::defaultToken;
    for (const QStringList &lines : app.state->bots().logs())
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(token));
    QVERIFY(app.state->bots().logs().value(QStringLiteral("weather-app")).join(QLatin1Char('\n')).contains(QStringLiteral("Bot started")));
    QVERIFY(!readAll(app.log.logPath()).contains(token.toUtf8()));
    QVERIFY(!readAll(LogService::instance().logPath()).contains(token.toUtf8()));
}

void TestRootScreen::skippingTheWizardShowsTheEmptyList()
{
    Application app;
    QVERIFY(app.start());
    QVERIFY(app.root->wizard());
    app.click(QStringLiteral("skipButton"));
    QTRY_VERIFY(app.root->mainContent());
    QTRY_COMPARE(app.root->size(), QSize(360, 520));
    QVERIFY(app.shown(QStringLiteral("emptyProjects")));
    QCOMPARE(app.find<QLabel>(QStringLiteral("statusBadge"))->text(), QStringLiteral("No projects"));
    QVERIFY(app.savedProjects().isEmpty());
    // Not a dead end: the empty screen opens the form.
    app.click(QStringLiteral("addProjectButton"));
    QTRY_VERIFY(app.shown(QStringLiteral("projectForm")));
    QCOMPARE(app.find<QLabel>(QStringLiteral("formTitle"))->text(), QStringLiteral("Add Project"));
}

void TestRootScreen::startUpShowsTheSpinnerThenTheList()
{
    Application app;
    app.writeSettings({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    QVERIFY(app.start());
    QVERIFY(app.root->mainContent());
    QTRY_VERIFY(app.card(QStringLiteral("Alpha")) && app.card(QStringLiteral("Beta")));
    QCOMPARE(app.find<QLabel>(QStringLiteral("statusBadge"))->text(), QStringLiteral("Stopped"));
    QCOMPARE(app.find<QLabel>(QStringLiteral("versionLabel"))->text(), QLatin1Char('v') + app.state->updateGate().currentVersion());

    // Before start-up ends, only the spinner.
    Application loading;
    loading.writeSettings({QStringLiteral("Alpha")});
    TrayvaneAppState::Dependencies early;
    early.platform = loading.platform.services();
    const QString folder = loading.settingsFolder;
    early.settingsManager = std::make_unique<SettingsManager>([folder] { return folder; }, nullptr, &loading.log);
    early.log = &loading.log;
    early.botEnvironment.claude = TestHome::claudeLocator();
    loading.state = std::make_unique<TrayvaneAppState>(std::move(early));
    loading.root = std::make_unique<RootScreen>(*loading.state);
    loading.root->show();
    QVERIFY(loading.shown(QStringLiteral("loadingSpinner")));
    QVERIFY(!loading.shown(QStringLiteral("header")));
}

void TestRootScreen::formattedAnswersSwitchIsSaved()
{
    Application app;
    app.writeSettings({QStringLiteral("Alpha")});
    QVERIFY(app.start());
    auto *toggle = app.find<QAbstractButton>(QStringLiteral("formattedAnswersSwitch"));
    QVERIFY(toggle && !toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_VERIFY(app.state->settingsManager().settings().formattedAnswers());
    QTRY_VERIFY(toggle->isChecked());
    QTRY_VERIFY(readAll(app.settingsFolder + QStringLiteral("/settings.prod.json")).contains("\"formattedAnswers\":true"));
}

void TestRootScreen::typingSurvivesChangesOfState()
{
    Application app;
    app.writeSettings({QStringLiteral("Alpha")});
    QVERIFY(app.start());
    app.state->showAddProjectDialog();
    QTRY_VERIFY(app.shown(QStringLiteral("projectForm")));
    QLineEdit *name = app.field(QStringLiteral("nameField"));
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("Half typ"));
    // A bot's log line and other refreshes arrive while the user types.
    app.state->bots().addLog(QStringLiteral("Alpha"), QStringLiteral("something happened"));
    app.state->addLog(QStringLiteral("and more"));
    QTest::qWait(20);
    QTest::keyClicks(name, QStringLiteral("ed"));
    QCOMPARE(name->text(), QStringLiteral("Half typed"));
    QCOMPARE(app.field(QStringLiteral("nameField")), name);
    // Saved through the controller: the form closes and the project is listed.
    app.click(QStringLiteral("saveButton"));
    QTRY_VERIFY(app.card(QStringLiteral("Half typed")));
    QVERIFY(!app.state->editingProject());
    QCOMPARE(app.savedProjects().last().name, QStringLiteral("Half typed"));
}

void TestRootScreen::noticesShowBrieflyAtTheBottom()
{
    Application app;
    app.writeSettings({QStringLiteral("Alpha")});
    QVERIFY(app.start());
    app.state->showAddProjectDialog();
    QTRY_VERIFY(app.shown(QStringLiteral("saveButton")));
    QWidget *save = app.find(QStringLiteral("saveButton"));
    const QPoint saveAt = save->mapTo(app.root.get(), save->rect().center());
    app.click(QStringLiteral("saveButton"));
    NoticeBar *bar = app.root->noticeBar();
    QCOMPARE(bar->text(), QStringLiteral("Project name is required"));
    QVERIFY(bar->isVisible());
    QTest::qWait(10);
    // Along the bottom of the window, over the screen: nothing under the
    // pointer moved, the form's buttons stay in sight, and a click on the
    // bar would reach what lies under it.
    QCOMPARE(bar->mapTo(app.root.get(), QPoint(0, bar->height())).y(), app.root->height());
    QCOMPARE(save->mapTo(app.root.get(), save->rect().center()), saveAt);
    QVERIFY(!bar->geometry().intersects(QRect(save->mapTo(bar->parentWidget(), QPoint(0, 0)), save->size())));
    QCOMPARE(app.root->childAt(saveAt), save);
    const QPoint onBar = bar->mapTo(app.root.get(), bar->rect().center());
    QVERIFY(app.root->childAt(onBar) != bar && !bar->isAncestorOf(app.root->childAt(onBar)));
    QTest::keyClicks(app.field(QStringLiteral("nameField")), QStringLiteral("Gamma"));
    app.click(QStringLiteral("saveButton"));
    QTRY_VERIFY(app.card(QStringLiteral("Gamma")));
    QTRY_VERIFY(!bar->isVisible());
}

void TestRootScreen::failedStartShowsOnTheCardAndAsANotice_data()
{
    QTest::addColumn<bool>("claudeGone");
    QTest::addColumn<QString>("problem");
    QTest::newRow("Telegram refuses the token") << false << "Telegram refused the bot token";
    QTest::newRow("claude gone since start-up") << true << "claude not found";
}

void TestRootScreen::failedStartShowsOnTheCardAndAsANotice()
{
    QFETCH(bool, claudeGone);
    QFETCH(QString, problem);
    Application app;
    QVERIFY(app.start());
    app.root->noticeBar()->setDuration(5s);
    ProjectConfig project = app.project(QStringLiteral("Alpha"));
    if (!claudeGone)
        project.telegramBotToken = QStringLiteral("987654321:AAEwrong-token_value"); // of the form, but revoked
    app.state->skipOnboarding();
    QVERIFY(AsyncTest::settle(app.state->saveProject(project)).succeeded());
    QTRY_VERIFY(app.card(QStringLiteral("Alpha")));
    if (claudeGone)
        QVERIFY(QFile::remove(app.home.filePath(QStringLiteral(".local/bin/claude"))));

    QTest::mouseClick(app.card(QStringLiteral("Alpha"))->findChild<QPushButton *>(QStringLiteral("toggleButton")),
                      Qt::LeftButton);
    QTRY_COMPARE(app.root->noticeBar()->text(), problem);
    auto *line = app.card(QStringLiteral("Alpha"))->findChild<ElidedLabel *>(QStringLiteral("projectProblemLabel"));
    QTRY_VERIFY(line->isVisibleTo(app.root.get()));
    QCOMPARE(line->text(), problem);
    QVERIFY(!app.state->bots().managers().value(QStringLiteral("Alpha"))->isRunning());
    // The page of the project says it too, under its Start button.
    QTest::mouseClick(app.card(QStringLiteral("Alpha")), Qt::LeftButton, {}, QPoint(60, 12));
    QTRY_VERIFY(app.shown(QStringLiteral("detailProblem")));
    QCOMPARE(app.find<QLabel>(QStringLiteral("detailProblem"))->text(), problem);
    QCOMPARE(app.shown(QStringLiteral("claudeWarning")), claudeGone);
}

void TestRootScreen::launchStartTriedAgainShowsOnTheCard()
{
    Application app;
    app.writeSettings({"Alpha"}, true, {"Alpha"});
    app.server.setToken(QStringLiteral("42:refused"));
    QVERIFY(app.start());
    QTRY_VERIFY(app.card(QStringLiteral("Alpha")));
    auto *line = app.card(QStringLiteral("Alpha"))->findChild<ElidedLabel *>(QStringLiteral("projectProblemLabel"));
    QTRY_COMPARE(line->text(), QStringLiteral("Telegram refused the bot token (tried again every hour)"));
    QVERIFY(line->isVisibleTo(app.root.get()));

    // The switch writes the settings; while the login item is on, off says what it costs.
    QVERIFY(AsyncTest::succeeds(app.state->handleAutoStartChanged(true)));
    auto *toggle = app.find<QAbstractButton>(QStringLiteral("startBotsAtLaunchSwitch"));
    QVERIFY(toggle && toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_VERIFY(!app.state->settingsManager().settings().startBotsAtLaunch());
    QTRY_COMPARE(app.find<QLabel>(QStringLiteral("startBotsAtLaunchHint"))->text(),
                 QStringLiteral("Bots will not start by themselves after a restart"));
    QVERIFY(app.shown(QStringLiteral("startBotsAtLaunchHint")));
    QVERIFY(!toggle->isChecked());
    QVERIFY(AsyncTest::succeeds(app.state->handleAutoStartChanged(false)));
}

void TestRootScreen::windowIsDraggedByItsTopBar_data()
{
    QTest::addColumn<bool>("wizard");
    QTest::addColumn<QString>("grabbed"); // a widget's name, or "" for the band above every screen
    QTest::addColumn<bool>("moves");

    QTest::newRow("wizard: the step's title") << true << "stepTitle" << true;
    QTest::newRow("wizard: the step indicator") << true << "stepIndicator" << true;
    QTest::newRow("wizard: the band at the top") << true << "" << true;
    QTest::newRow("wizard: the page below") << true << "welcomeStep" << false;
    QTest::newRow("wizard: Skip is a button") << true << "skipButton" << false;
    QTest::newRow("main: the title") << false << "appTitle" << true;
    QTest::newRow("main: the status badge") << false << "statusBadge" << true;
    QTest::newRow("main: the band at the top") << false << "" << true;
    QTest::newRow("main: a card is not a handle") << false << "project_Alpha" << false;
    QTest::newRow("main: nor the list") << false << "projectList" << false;
}

void TestRootScreen::windowIsDraggedByItsTopBar()
{
    QFETCH(bool, wizard);
    QFETCH(QString, grabbed);
    QFETCH(bool, moves);

    Application app;
    if (!wizard)
        app.writeSettings({QStringLiteral("Alpha")});
    QVERIFY(app.start());
    QTRY_VERIFY(wizard ? app.shown(QStringLiteral("welcomeStep")) : app.shown(QStringLiteral("project_Alpha")));
    // The widget under the pointer gets the press, as from the window system.
    const QPoint band(app.root->width() / 2, 8);
    QWidget *target = grabbed.isEmpty() ? app.root->childAt(band) : app.find(grabbed);
    QVERIFY2(target, qPrintable(grabbed));
    const QPoint at = grabbed.isEmpty() ? target->mapFrom(app.root.get(), band) : QPoint(target->width() / 2, target->height() / 2);
    // The pointer moves on the screen, whatever the window does meanwhile.
    const QPoint before = app.root->pos();
    const QPoint pressed = target->mapToGlobal(at);
    QTest::mousePress(target, Qt::LeftButton, {}, at);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(target, target->mapFromGlobal(pressed + QPoint(10 * step, 5 * step)));
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFromGlobal(pressed + QPoint(40, 20)));
    QCOMPARE(app.root->pos() - before, moves ? QPoint(40, 20) : QPoint(0, 0));
}

void TestRootScreen::editRenameAndRemoveThroughTheController()
{
    Application app;
    app.writeSettings({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    QVERIFY(app.start());
    QTRY_VERIFY(app.card(QStringLiteral("Alpha")));
    QTest::mouseClick(app.card(QStringLiteral("Alpha")), Qt::LeftButton, {}, QPoint(60, 12));
    app.click(QStringLiteral("editProjectButton"));
    QTRY_VERIFY(app.shown(QStringLiteral("projectForm")));
    QCOMPARE(app.find<QLabel>(QStringLiteral("formTitle"))->text(), QStringLiteral("Edit Project"));
    QCOMPARE(app.field(QStringLiteral("nameField"))->text(), QStringLiteral("Alpha"));
    app.field(QStringLiteral("nameField"))->selectAll();
    QTest::keyClicks(app.field(QStringLiteral("nameField")), QStringLiteral("Gamma"));
    app.click(QStringLiteral("saveButton"));
    // The detail page of the old name falls back to the list.
    QTRY_VERIFY(app.card(QStringLiteral("Gamma")));
    QTRY_VERIFY(app.shown(QStringLiteral("projectList")));
    QVERIFY(!app.root->mainContent()->selectedProject());
    QCOMPARE(app.savedProjects().size(), 2);

    // Delete from the form.
    QTest::mouseClick(app.card(QStringLiteral("Beta")), Qt::LeftButton, {}, QPoint(60, 12));
    app.click(QStringLiteral("editProjectButton"));
    QTRY_VERIFY(app.shown(QStringLiteral("deleteButton")));
    app.click(QStringLiteral("deleteButton"));
    QTRY_COMPARE(app.savedProjects().size(), 1);
    QTRY_VERIFY(app.shown(QStringLiteral("projectList")));
    QVERIFY(!app.card(QStringLiteral("Beta")));
}

void TestRootScreen::swipeRemovesAStoppedProjectAndRefusesARunningOne()
{
    Application app;
    app.writeSettings({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    QVERIFY(app.start());
    QVERIFY(AsyncTest::settle(app.state->bots().managers().value(QStringLiteral("Alpha"))->start()).succeeded());
    QTRY_VERIFY(app.card(QStringLiteral("Alpha")) && app.card(QStringLiteral("Alpha"))->view().running);
    auto drag = [&](ProjectCard *card) {
        const QPoint start(card->width() - 40, card->height() / 2);
        QTest::mousePress(card, Qt::LeftButton, {}, start);
        for (int x = 1; x <= 6; ++x)
            QTest::mouseMove(card, start - QPoint(45 * x, 0));
        QTest::mouseRelease(card, Qt::LeftButton, {}, start - QPoint(270, 0));
    };
    drag(app.card(QStringLiteral("Alpha")));
    QCOMPARE(app.root->noticeBar()->text(), QStringLiteral("Stop the bot before removing the project"));
    QTRY_COMPARE(app.card(QStringLiteral("Alpha"))->swipeOffset(), 0);
    drag(app.card(QStringLiteral("Beta")));
    QTRY_VERIFY(!app.card(QStringLiteral("Beta")));
    QTRY_COMPARE(app.savedProjects().size(), 1);
    QCOMPARE(app.savedProjects().first().name, QStringLiteral("Alpha"));
    QVERIFY(app.card(QStringLiteral("Alpha"))->isVisible());
}

QTEST_MAIN(TestRootScreen)
#include "tst_rootscreen.moc"
