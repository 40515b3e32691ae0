#include "app/TrayvaneAppState.h"
#include "support/ControllerFixture.h"
#include "telegram/BotManager.h"

#include <QFile>
#include <QtTest>

using App = ControllerFixture;

namespace {

// The eight lines that end every menu. They assume the settings of a fresh start, with skipping
// permissions on and auto-start off, so a test that flips either one can't use them.
QStringList tail(bool windowVisible)
{
    return {"---", "[x] Skip Permission Prompts", "[ ] Auto-start on Login", "---",
            windowVisible ? "Hide Window" : "Show Window", "View Logs", "Help & Guides", "Quit"};
}

} // namespace

class TestTrayMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void trayIsSetUpOnce();
    void menu_data();
    void menu();
    void startAllAndStopAllKeepTheirChoice_data();
    void startAllAndStopAllKeepTheirChoice();
    void startAllStartsEightAtOnce();
    void burstOfChangesGivesOneMenu();
    void projectToggleFollowsTheBot();
    void projectWithoutManagerDoesNothing();
    void checkboxesFlipTheSettings();
    void checkboxFlipsTheValueOfTheClick_data();
    void checkboxFlipsTheValueOfTheClick();
    void showAndHideWindow();
    void viewLogs_data();
    void viewLogs();
    void helpPage_data();
    void helpPage();
    void quitStopsBotsAndRemovesTheIcon();
    void addProjectOpensTheEmptyForm();
    void addProjectDuringOnboarding();
    void editRunningBot_data();
    void editRunningBot();
    void blur_data();
    void blur();
    void withoutTray();

private:
    // Lives as long as the test object, so the log set up in initTestCase() keeps its folder
    // through all tests. QTemporaryDir deletes it at the end.
    QTemporaryDir _processHome;
};

void TestTrayMenu::initTestCase()
{
    QVERIFY(initProcessLog(_processHome));
}

void TestTrayMenu::trayIsSetUpOnce()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    // The whole list is compared, so one extra rebuild during the start would fail. The icon
    // appears twice: once when the tray is set up and once after the menu is set.
    QCOMPARE(app.platform.tray.calls,
             (QStringList{"setIcon assets/tray_icon_stopped.png", "setToolTip Pendrel Vost", "setMenu",
                          "setIcon assets/tray_icon_stopped.png"}));
    QCOMPARE(app.platform.tray.toolTip, QStringLiteral("Pendrel Vost"));
    QVERIFY(app.logOf("Alpha").contains(QStringLiteral("Tray icon set")));
}

void TestTrayMenu::menu_data()
{
    QTest::addColumn<QStringList>("projects");
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<bool>("windowVisible");
    QTest::addColumn<QStringList>("expected");

    // Without projects there is neither Start All nor Stop All, and the two placeholder lines are
    // disabled.
    QTest::newRow("no projects")
        << QStringList{} << QStringList{} << true
        << QStringList{"(No bots configured)", "---", "(No project configured)", "Add Project..."} + tail(true);
    QTest::newRow("one project, stopped")
        << QStringList{"Alpha"} << QStringList{} << false
        << QStringList{"(All bots stopped)", "Start All", "---", "○ Alpha > Start | Edit...", "---", "Add Project..."}
               + tail(false);
    // The noun follows the total, not the running count: 1/1 gives "bot", while 1/3 in the next
    // row gives "bots".
    QTest::newRow("one of one running: singular")
        << QStringList{"Alpha"} << QStringList{"Alpha"} << false
        << QStringList{"(1/1 bot running)", "Stop All", "---", "● Alpha > Stop | Edit...", "---", "Add Project..."}
               + tail(false);
    QTest::newRow("one of three running: the plural follows the total")
        << QStringList{"Alpha", "Beta", "Gamma"} << QStringList{"Beta"} << false
        << QStringList{"(1/3 bots running)", "Stop All", "---", "○ Alpha > Start | Edit...",
                       "● Beta > Stop | Edit...", "○ Gamma > Start | Edit...", "---", "Add Project..."}
               + tail(false);
    // The bots are started as Alpha, then Zeta, yet Zeta stays on top: neither the start order nor
    // the alphabet changes the order of the settings.
    QTest::newRow("two of two running, in the settings' order")
        << QStringList{"Zeta", "Alpha"} << QStringList{"Alpha", "Zeta"} << false
        << QStringList{"(2/2 bots running)", "Stop All", "---", "● Zeta > Stop | Edit...", "● Alpha > Stop | Edit...",
                       "---", "Add Project..."}
               + tail(false);
    // Qt menus read a single & as the mark of a shortcut letter. At this level the label must
    // still hold the plain name.
    QTest::newRow("names are shown as written")
        << QStringList{"R&D"} << QStringList{} << false
        << QStringList{"(All bots stopped)", "Start All", "---", "○ R&D > Start | Edit...", "---", "Add Project..."}
               + tail(false);
}

void TestTrayMenu::menu()
{
    QFETCH(QStringList, projects);
    QFETCH(QStringList, running);
    QFETCH(bool, windowVisible);
    QFETCH(QStringList, expected);

    App app;
    app.writeSettings(projects);
    QVERIFY(app.start());
    for (const QString &name : running)
        QVERIFY(app.startBot(name));
    if (windowVisible != app.state->window().isVisible())
        app.state->window().toggle();
    app.state->tray().refreshMenu();

    QCOMPARE(describe(app.platform.tray.menu), expected);
    QCOMPARE(app.platform.tray.icon, running.isEmpty() ? TrayMenu::stoppedIconAsset
                                                       : TrayMenu::runningIconAsset);
    // The icon is set again after every menu.
    QCOMPARE(app.platform.tray.calls.last(), QStringLiteral("setIcon ") + app.platform.tray.icon);
    QVERIFY(run(app.state->bots().stopAll()));
}

// The columns are the bots running when the menu is built, a bot started after that, the item
// clicked in the older menu, and the bots running in the end. An empty item asks the test to click
// Stop All first and then use Start All.
void TestTrayMenu::startAllAndStopAllKeepTheirChoice_data()
{
    QTest::addColumn<QStringList>("runningWhenBuilt");
    QTest::addColumn<QString>("startedAfterwards");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("runningAfter");

    QTest::newRow("Stop All stops only the running one")
        << QStringList{"Beta"} << QString() << "Stop All" << QStringList{};
    // Beta is stopped on the way to Start All, so all three are started from rest.
    QTest::newRow("Start All starts the rest, in map order")
        << QStringList{"Beta"} << QString() << QString() << QStringList{"Alpha", "Beta", "Gamma"};
    // Gamma is already running when the older Start All is clicked. It must stay up while Alpha
    // and Beta join it, not be toggled off.
    QTest::newRow("Start All chosen before a bot started")
        << QStringList{} << "Gamma" << "Start All" << QStringList{"Alpha", "Beta", "Gamma"};
    // Gamma was not running when the menu was built, but Stop All must end it along with Alpha.
    QTest::newRow("Stop All chosen before another bot started")
        << QStringList{"Alpha"} << "Gamma" << "Stop All" << QStringList{};
}

void TestTrayMenu::startAllAndStopAllKeepTheirChoice()
{
    QFETCH(QStringList, runningWhenBuilt);
    QFETCH(QString, startedAfterwards);
    QFETCH(QString, item);
    QFETCH(QStringList, runningAfter);

    App app;
    app.writeSettings({"Alpha", "Beta", "Gamma"});
    QVERIFY(app.start());
    for (const QString &name : runningWhenBuilt)
        QVERIFY(app.startBot(name));
    app.state->tray().refreshMenu();
    if (item.isEmpty()) {
        // Only Stop All is offered while a bot runs: stop the one, then Start All.
        QVERIFY(app.platform.tray.click({"Stop All"}));
        QTRY_VERIFY(app.platform.tray.find({"Start All"}));
        item = QStringLiteral("Start All");
    }
    const QList<TrayMenuItem> builtMenu = app.platform.tray.menu;
    if (!startedAfterwards.isEmpty())
        QVERIFY(app.startBot(startedAfterwards));

    // Click the item of the menu as it was built.
    const TrayMenuItem *clicked = nullptr;
    for (const TrayMenuItem &entry : builtMenu)
        clicked = entry.label == item ? &entry : clicked;
    QVERIFY(clicked);
    clicked->onClick();

    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 QStringList running;
                                 for (const QString &name : app.state->bots().managers().names())
                                     if (app.manager(name)->isRunning())
                                         running << name;
                                 return running == runningAfter;
                             }()),
                             10000);
    // The menu follows.
    QTRY_COMPARE(describe(app.platform.tray.menu).at(1), runningAfter.isEmpty() ? QStringLiteral("Start All")
                                                                                 : QStringLiteral("Stop All"));
    QVERIFY(run(app.state->bots().stopAll()));
}

void TestTrayMenu::startAllStartsEightAtOnce()
{
    App app;
    QStringList names;
    for (int i = 1; i <= 12; ++i)
        names << QStringLiteral("Bot %1").arg(i);
    app.writeSettings(names);
    QVERIFY(app.start());
    // Telegram answers each token check late: the checks under way at once show.
    app.server.injectFault(QStringLiteral("getMe"), FakeBotApiServer::Fault::delay(600), -1);
    const int menusBefore = int(app.platform.tray.calls.count(QStringLiteral("setMenu")));

    QVERIFY(app.platform.tray.click({"Start All"}));
    QVERIFY(app.server.waitForCall(QStringLiteral("getMe"), ProjectBots::startsAtOnce));
    QTest::qWait(200);
    QCOMPARE(app.server.callCount(QStringLiteral("getMe")), ProjectBots::startsAtOnce);
    QCOMPARE(app.state->bots().runningCount(), 0);

    // The rest follow as places free up; all come up.
    QTRY_COMPARE_WITH_TIMEOUT(app.state->bots().runningCount(), 12, 10000);
    QTRY_VERIFY(app.platform.tray.find({"● Bot 12", "Stop"}));
    // Bots that came up together were shown together.
    const int menus = int(app.platform.tray.calls.count(QStringLiteral("setMenu"))) - menusBefore;
    QVERIFY2(menus < 12, qPrintable(QString::number(menus)));
    QVERIFY(run(app.state->bots().stopAll()));
}

void TestTrayMenu::burstOfChangesGivesOneMenu()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    QTest::qWait(int(TrayControl::refreshGap.count()) * 2);
    FakeTray &tray = app.platform.tray;
    const auto menus = [&tray] { return int(tray.calls.count(QStringLiteral("setMenu"))); };
    const int before = menus();

    // Changes in one turn: one menu, on the next turn.
    for (int i = 0; i < 10; ++i)
        app.state->tray().scheduleRefresh();
    QCOMPARE(menus(), before);
    QTRY_COMPARE(menus(), before + 1);
    QTest::qWait(int(TrayControl::refreshGap.count()) * 2);
    QCOMPARE(menus(), before + 1);

    // Right after a menu, more changes wait for the end of the gap: one more then.
    app.state->tray().refreshMenu();
    app.state->tray().scheduleRefresh();
    app.state->tray().scheduleRefresh();
    QTest::qWait(10);
    QCOMPARE(menus(), before + 2);
    QTRY_COMPARE(menus(), before + 3);

    // A refresh asked for at once takes the scheduled one's place.
    QTest::qWait(int(TrayControl::refreshGap.count()) * 2);
    app.state->tray().scheduleRefresh();
    app.state->tray().refreshMenu();
    QCOMPARE(menus(), before + 4);
    QTest::qWait(int(TrayControl::refreshGap.count()) * 2);
    QCOMPARE(menus(), before + 4);
}

void TestTrayMenu::projectToggleFollowsTheBot()
{
    App app;
    app.writeSettings({"Alpha", "Beta"});
    QVERIFY(app.start());

    QVERIFY(app.platform.tray.click({"○ Beta", "Start"}));
    QTRY_VERIFY(app.manager("Beta")->isRunning());
    // The bot's status callback rebuilt the menu and the icon.
    QTRY_VERIFY(app.platform.tray.find({"● Beta", "Stop"}));
    QTRY_COMPARE(app.platform.tray.icon, TrayMenu::runningIconAsset);
    QCOMPARE(describe(app.platform.tray.menu).first(), QStringLiteral("(1/2 bots running)"));

    QVERIFY(app.platform.tray.click({"● Beta", "Stop"}));
    QTRY_VERIFY(!app.manager("Beta")->isRunning());
    QTRY_VERIFY(app.platform.tray.find({"○ Beta", "Start"}));
    QTRY_COMPARE(app.platform.tray.icon, TrayMenu::stoppedIconAsset);
}

void TestTrayMenu::projectWithoutManagerDoesNothing()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    // A project in the settings that no manager was made for.
    QVERIFY(run(app.state->settingsManager().addProject(app.project("Orphan"))));
    app.state->tray().refreshMenu();

    QCOMPARE(describe(app.platform.tray.menu).mid(0, 5),
             (QStringList{"(All bots stopped)", "Start All", "---", "○ Alpha > Start | Edit...",
                          "○ Orphan > Start | Edit..."}));
    const int calls = app.server.calls().size();
    QVERIFY(app.platform.tray.click({"○ Orphan", "Start"}));
    QTest::qWait(100);
    QVERIFY(!app.state->bots().managers().contains("Orphan"));
    QCOMPARE(app.server.calls().size(), calls);
}

void TestTrayMenu::checkboxesFlipTheSettings()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());

    QVERIFY(app.platform.tray.click({"[x] Skip Permission Prompts"}) == false); // labels carry no check marks
    QVERIFY(app.platform.tray.click({"Skip Permission Prompts"}));
    QTRY_VERIFY(!app.state->settingsManager().settings().skipPermissions());
    QTRY_VERIFY(describe(app.platform.tray.menu).contains("[ ] Skip Permission Prompts"));
    // The toggle must reach the existing manager as well as the settings, without a restart of the
    // app.
    QCOMPARE(app.manager("Alpha")->skipPermissions, false);
    // logOf() gives the newest line first, so first() is the entry made by the latest action.
    QCOMPARE(app.logOf("Alpha").first(), QStringLiteral("Skip permissions disabled"));

    QVERIFY(app.platform.tray.click({"Auto-start on Login"}));
    QTRY_VERIFY(app.state->settingsManager().settings().autoStart());
    QTRY_VERIFY(describe(app.platform.tray.menu).contains("[x] Auto-start on Login"));
    QVERIFY(app.platform.tray.click({"Auto-start on Login"}));
    QTRY_VERIFY(!app.state->settingsManager().settings().autoStart());
    QTRY_VERIFY(describe(app.platform.tray.menu).contains("[ ] Auto-start on Login"));
    // Each flip saves the settings, and the project list in the file must survive that.
    QCOMPARE(app.savedProjectNames(), QStringList{"Alpha"});
}

void TestTrayMenu::checkboxFlipsTheValueOfTheClick_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("skip permissions, switched in the window") << QStringLiteral("Skip Permission Prompts");
    QTest::newRow("auto-start, switched from an earlier menu") << QStringLiteral("Auto-start on Login");
}

void TestTrayMenu::checkboxFlipsTheValueOfTheClick()
{
    QFETCH(QString, item);
    const bool skip = item == QLatin1String("Skip Permission Prompts");
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    const auto value = [&] {
        const AppSettings &settings = app.state->settingsManager().settings();
        return skip ? settings.skipPermissions() : settings.autoStart();
    };
    const bool initial = value();

    // A menu still open from before the change.
    const QList<TrayMenuItem> openMenu = app.platform.tray.menu;
    if (skip) {
        QVERIFY(run(app.state->handleSkipPermissionsChanged(!initial))); // the main window's switch
        // The tray's check mark follows the window's switch.
        QVERIFY(describe(app.platform.tray.menu).contains(QStringLiteral("[ ] ") + item));
    } else {
        QVERIFY(app.platform.tray.click({item}));
        QTRY_COMPARE(value(), !initial);
    }

    // A click on the earlier menu's item switches the value as it is now.
    const auto clicked = std::find_if(openMenu.begin(), openMenu.end(), [&](const TrayMenuItem &entry) { return entry.label == item; });
    QVERIFY(clicked != openMenu.end());
    clicked->onClick();
    QTRY_COMPARE(value(), initial);
    QTRY_VERIFY(describe(app.platform.tray.menu).contains((initial ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + item));
    if (skip)
        QCOMPARE(app.manager("Alpha")->skipPermissions, initial);
}

void TestTrayMenu::showAndHideWindow()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());

    QVERIFY(app.platform.tray.click({"Show Window"}));
    QTRY_VERIFY(app.platform.window.visible);
    QTRY_VERIFY(app.platform.tray.find({"Hide Window"}));
    QCOMPARE(app.platform.window.position, WindowControl::position);
    QCOMPARE(app.platform.window.size, WindowControl::normalSize);

    QVERIFY(app.platform.tray.click({"Hide Window"}));
    QTRY_VERIFY(!app.platform.window.visible);
    QTRY_VERIFY(app.platform.tray.find({"Show Window"}));
    QVERIFY(!app.state->window().isVisible());

    // A press of either button on the icon opens the menu.
    app.platform.tray.press(Qt::LeftButton);
    app.platform.tray.press(Qt::RightButton);
    QCOMPARE(app.platform.tray.popUps, 2);
}

void TestTrayMenu::viewLogs_data()
{
    QTest::addColumn<bool>("logExists");
    QTest::addColumn<QString>("line");

    QTest::newRow("the log file opens") << true << "Opened log file";
    QTest::newRow("no log file") << false << "No log file found";
}

void TestTrayMenu::viewLogs()
{
    QFETCH(bool, logExists);
    QFETCH(QString, line);

    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    const QString path = app.log.logPath();
    // Makes sure the start created a log file. Otherwise the row that removes it would prove
    // nothing.
    QVERIFY(QFileInfo::exists(path));
    if (!logExists)
        QVERIFY(QFile::remove(path));

    QVERIFY(app.platform.tray.click({"View Logs"}));
    QTRY_COMPARE(app.logOf("Alpha").first(), line);
    QCOMPARE(app.platform.urlOpener.opened, logExists ? QList<QUrl>{QUrl::fromLocalFile(path)} : QList<QUrl>{});
}

void TestTrayMenu::helpPage_data()
{
    QTest::addColumn<QString>("helpPage");
    QTest::addColumn<QString>("line"); // "": none

    QTest::newRow("the help page opens") << "https://example.com/help" << "";
    QTest::newRow("not configured in this build") << "" << "Help page not configured";
}

void TestTrayMenu::helpPage()
{
    QFETCH(QString, helpPage);
    QFETCH(QString, line);

    App app;
    // An empty string is the case of a build without a help page.
    app.helpPage = helpPage;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    QVERIFY(app.platform.tray.click({"Help & Guides"}));
    // A fixed pause, because the row with a page expects no log line that could be awaited.
    QTest::qWait(20);
    QCOMPARE(app.platform.urlOpener.opened, helpPage.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(helpPage)});
    // Opening the page logs nothing, so the newest line is still the one from loading the project.
    QCOMPARE(app.logOf("Alpha").first(), line.isEmpty() ? QStringLiteral("Project loaded: Alpha") : line);
}

void TestTrayMenu::quitStopsBotsAndRemovesTheIcon()
{
    App app;
    app.writeSettings({"Alpha", "Beta"});
    QVERIFY(app.start());
    QVERIFY(app.startBot("Alpha"));
    QVERIFY(app.startBot("Beta"));
    app.state->tray().refreshMenu();

    QVERIFY(app.platform.tray.click({"Quit"}));
    QTRY_COMPARE(app.exitStatuses, QList<int>{0});
    QVERIFY(!app.manager("Alpha")->isRunning());
    QVERIFY(!app.manager("Beta")->isRunning());
    QCOMPARE(app.events.last(), QStringLiteral("exit 0 (tray removed: 1)"));
}

void TestTrayMenu::addProjectOpensTheEmptyForm()
{
    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    app.platform.window.position = QPoint(640, 480);

    QVERIFY(app.platform.tray.click({"Add Project..."}));
    QTRY_VERIFY(app.state->window().isVisible());
    QVERIFY(app.state->editingProject());
    QCOMPARE(app.state->editingProject()->name, QString());
    QCOMPARE(app.state->editingProject()->path, QString());
    QCOMPARE(app.platform.window.position, WindowControl::position);
    QVERIFY(app.platform.dialogs.asked.isEmpty());

    // Shown again from the form, it moves back once more.
    app.platform.window.position = QPoint(5, 5);
    QVERIFY(run(app.state->showEditProjectDialog(app.project("Alpha"))));
    QCOMPARE(app.platform.window.position, WindowControl::position);
    QCOMPARE(app.state->editingProject()->name, QStringLiteral("Alpha"));
    QVERIFY(app.platform.dialogs.asked.isEmpty()); // a stopped bot is edited without a question
}

void TestTrayMenu::addProjectDuringOnboarding()
{
    App app;
    QVERIFY(app.start());
    QVERIFY(app.state->showOnboarding());
    QVERIFY(app.platform.tray.click({"Add Project..."}));
    QTRY_VERIFY(app.state->editingProject());
    // The wizard stays on screen; the empty form waits until it is done.
    QVERIFY(app.state->showOnboarding());
    QCOMPARE(app.platform.window.size, WindowControl::onboardingSize);
    app.state->skipOnboarding();
    QVERIFY(!app.state->showOnboarding());
    QVERIFY(app.state->editingProject());
    QCOMPARE(app.platform.window.size, WindowControl::normalSize);
}

// The list in answers holds the replies the fake dialogs will give. An empty list stands for a
// dialog closed without a choice, which counts as no.
void TestTrayMenu::editRunningBot_data()
{
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<bool>("hasWindow");
    QTest::addColumn<bool>("stillRunning");

    QTest::newRow("Cancel leaves the bot running") << QList<bool>{false} << true << true;
    QTest::newRow("a click outside answers no") << QList<bool>{} << true << true;
    QTest::newRow("Stop Bot stops it and opens the form") << QList<bool>{true} << true << false;
    // The prepared yes must have no effect: a question that can't be shown counts as refused, and
    // the bot keeps running.
    QTest::newRow("no window to ask in: no") << QList<bool>{true} << false << true;
}

void TestTrayMenu::editRunningBot()
{
    QFETCH(QList<bool>, answers);
    QFETCH(bool, hasWindow);
    QFETCH(bool, stillRunning);

    App app;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());
    QVERIFY(app.startBot("Alpha"));
    app.platform.dialogs.answers = answers;
    app.platform.dialogs.hasWindow = hasWindow;

    QVERIFY(app.platform.tray.click({"● Alpha", "Edit..."}));
    QTRY_VERIFY(app.platform.window.visible);
    QTest::qWait(100);
    if (hasWindow) {
        QCOMPARE(app.platform.dialogs.asked,
                 QStringList{"Bot is running|Stop the bot to change project settings.|Cancel|Stop Bot"});
    }
    QCOMPARE(app.manager("Alpha")->isRunning(), stillRunning);
    QCOMPARE(app.state->editingProject().has_value(), !stillRunning);
    if (!stillRunning) {
        QCOMPARE(app.state->editingProject()->name, QStringLiteral("Alpha"));
        QTRY_VERIFY(app.platform.tray.find({"○ Alpha", "Start"}));
    }
    QVERIFY(run(app.state->bots().stopAll()));
}

// The situation "form" opens the empty form, "skip" leaves the onboarding, and an empty text
// changes nothing after the start. Of the four rows, only the one with a project and no open form
// lets the window hide.
void TestTrayMenu::blur_data()
{
    QTest::addColumn<QStringList>("projects");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("hides");

    QTest::newRow("otherwise it hides") << QStringList{"Alpha"} << "" << true;
    QTest::newRow("a project form is open") << QStringList{"Alpha"} << "form" << false;
    // With no projects in the settings the app starts in the wizard, so no further step is needed.
    QTest::newRow("during onboarding") << QStringList{} << "" << false;
    QTest::newRow("no project after skipping onboarding") << QStringList{} << "skip" << false;
}

void TestTrayMenu::blur()
{
    QFETCH(QStringList, projects);
    QFETCH(QString, situation);
    QFETCH(bool, hides);

    App app;
    app.writeSettings(projects);
    QVERIFY(app.start());
    if (situation == QLatin1String("form"))
        app.state->showAddProjectDialog();
    else if (situation == QLatin1String("skip"))
        app.state->skipOnboarding();
    app.state->window().show();

    app.platform.window.loseFocus();
    QTest::qWait(50);
    QCOMPARE(app.platform.window.visible, !hides);
    QCOMPARE(app.state->window().isVisible(), !hides);
    QCOMPARE(bool(app.platform.tray.find({"Show Window"})), hides);
}

void TestTrayMenu::withoutTray()
{
    App app;
    app.platform.tray.available = false;
    app.writeSettings({"Alpha"});
    QVERIFY(app.start());

    // The window takes the tray's place: a title bar, shown from the start.
    QTRY_VERIFY(app.platform.window.visible);
    QCOMPARE(app.platform.window.calls.first(), QStringLiteral("titleBar on"));
    QVERIFY(app.state->window().trayMissing());
    app.platform.window.loseFocus();
    QTest::qWait(50);
    QVERIFY(app.platform.window.visible);

    // Closing it quits, bots first.
    QVERIFY(app.startBot("Alpha"));
    app.platform.window.requestClose();
    QTRY_COMPARE(app.exitStatuses, QList<int>{0});
    QVERIFY(!app.manager("Alpha")->isRunning());
}

QTEST_GUILESS_MAIN(TestTrayMenu)
#include "tst_traymenu.moc"
