#include "screens/ActivityLogView.h"
#include "screens/MainContent.h"
#include "screens/ProjectCard.h"
#include "support/MainScreenFixture.h"
#include "support/ProcessLog.h"
#include "widgets/ElidedLabel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextBlock>
#include <QWheelEvent>
#include <QtTest>

namespace {

struct Screen : MainScreenFixture
{
    Screen() { content->show(); }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return content->findChild<T *>(name);
    }
    bool shown(const QString &name) const
    {
        QWidget *found = find(name);
        return found && found->isVisibleTo(content.get());
    }
    QString text(const QString &name) const
    {
        auto *label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<no %1>").arg(name);
    }
    void click(const QString &name) const
    {
        auto *button = find<QAbstractButton>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    ProjectCard *card(const QString &name) const { return find<ProjectCard>(QStringLiteral("project_") + name); }
    QString cardName(const QString &name) const { return card(name)->findChild<QLabel *>(QStringLiteral("projectNameLabel"))->text(); }
    QString cardPath(const QString &name) const
    {
        return card(name)->findChild<ElidedLabel *>(QStringLiteral("projectPathLabel"))->text();
    }
    QLineEdit *field(const QString &name) const { return find<QLineEdit>(name); }

    // Clicks the project's card (not its button): its page opens.
    void open(const QString &name) const { QTest::mouseClick(card(name), Qt::LeftButton, {}, QPoint(60, 12)); }

    // One project, "Alpha", its bot running or not, shown in the list.
    ProjectCard *alpha(bool running)
    {
        if (!addProject(QStringLiteral("Alpha")) || (running && !startBot(QStringLiteral("Alpha"))))
            return nullptr;
        refresh();
        return card(QStringLiteral("Alpha"));
    }

    void openForm(const ProjectConfig &project)
    {
        editing = project;
        refresh();
    }

    // Drags the card from near its right edge by dx pixels (negative: leftwards).
    void drag(ProjectCard *card, int dx)
    {
        const QPoint start(card->width() - 60, card->height() / 2);
        QTest::mousePress(card, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(card, start + QPoint(dx * step / 5, 0));
        QTest::mouseRelease(card, Qt::LeftButton, {}, start + QPoint(dx, 0));
    }
};

UpdateCheckResult updateResult(UpdateStatus status, std::optional<QString> version = QStringLiteral("2.0.0"))
{
    UpdateCheckResult result;
    result.status = status;
    if (version)
        result.versionInfo = VersionInfo{*version, QStringLiteral("1.0.0"), QStringLiteral("https://example.org/dl"), {}};
    return result;
}

} // namespace

class TestMainContent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shortenPath_data();
    void shortenPath();
    void whatIsShown_data();
    void whatIsShown();
    void bannerTextAndDownload();
    void badgeCountsManagers_data();
    void badgeCountsManagers();
    void emptyList();
    void cardsFollowTheSettings();
    void cardsOfRunningAndStoppedBots();
    void withoutClaudeStartAndStopAreDisabled();
    void skipPermissionsSwitch();
    void startBotsAtLaunchSwitch_data();
    void startBotsAtLaunchSwitch();
    void retriedStartOnTheCard();
    void formattedAnswersSwitch();
    void detailPage();
    void activityLog();
    void detailFallsBackToTheList();
    void selectedProjectSurvivesTheForm();
    void formTitlesAndDelete();
    void saveTrimsAndRequiresAName_data();
    void saveTrimsAndRequiresAName();
    void saveChecksTokenAndUserId_data();
    void saveChecksTokenAndUserId();
    void formIsRefilledOnlyForAnotherProject();
    void browseFillsThePath();
    void swipe_data();
    void swipe();
    void touchpadSwipe();
    void contextMenuRemoval_data();
    void contextMenuRemoval();
    void keyboard();

private:
    QTemporaryDir _processHome;
};

void TestMainContent::initTestCase()
{
    QVERIFY(initProcessLog(_processHome));
}

void TestMainContent::shortenPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << "" << "Not set";
    QTest::newRow("deep") << "/Users/me/code/app" << ".../code/app";
    QTest::newRow("two below the root") << "/a/b" << ".../a/b";
    QTest::newRow("one below the root") << "/tmp" << "/tmp";
    QTest::newRow("relative name") << "app" << "app";
    QTest::newRow("relative pair") << "code/app" << "code/app";
    QTest::newRow("trailing slash") << "/Users/me/app/" << ".../app/";
}

void TestMainContent::shortenPath()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(MainContent::shortenPath(path), shown);
}

void TestMainContent::whatIsShown_data()
{
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<int>("update"); // -1 none, else UpdateStatus
    QTest::addColumn<bool>("claude");
    QTest::addColumn<QStringList>("visible");
    const QStringList all{"loadingSpinner", "projectForm", "updateBanner", "header", "claudeWarning", "projectList"};
    const int available = int(UpdateStatus::updateAvailable);
    QTest::newRow("loading hides banner and form") << true << true << available << false << QStringList{"loadingSpinner"};
    QTest::newRow("form before everything else") << false << true << available << false << QStringList{"projectForm"};
    QTest::newRow("plain list") << false << false << -1 << true << QStringList{"header", "projectList"};
    QTest::newRow("update available") << false << false << available << true
                                      << QStringList{"updateBanner", "header", "projectList"};
    QTest::newRow("update required: no banner") << false << false << int(UpdateStatus::updateRequired) << true
                                                << QStringList{"header", "projectList"};
    QTest::newRow("check failed: no banner") << false << false << int(UpdateStatus::checkFailed) << true
                                             << QStringList{"header", "projectList"};
    QTest::newRow("up to date: no banner") << false << false << int(UpdateStatus::upToDate) << true
                                           << QStringList{"header", "projectList"};
    QTest::newRow("claude missing") << false << false << -1 << false << QStringList{"header", "claudeWarning", "projectList"};
    QTest::newRow("everything") << false << false << available << false
                                << QStringList{"updateBanner", "header", "claudeWarning", "projectList"};
}

void TestMainContent::whatIsShown()
{
    QFETCH(bool, loading);
    QFETCH(bool, editing);
    QFETCH(int, update);
    QFETCH(bool, claude);
    QFETCH(QStringList, visible);
    Screen screen;
    QVERIFY(screen.addProject(QStringLiteral("Alpha")));
    screen.loading = loading;
    if (editing)
        screen.editing = ProjectConfig{};
    if (update >= 0)
        screen.update = updateResult(UpdateStatus(update));
    screen.claudeInstalled = claude;
    screen.refresh();
    for (const QString &name : {"loadingSpinner", "projectForm", "updateBanner", "header", "claudeWarning", "projectList"})
        QVERIFY2(screen.shown(name) == visible.contains(name), qPrintable(name));
    // From top to bottom in that order.
    int lastY = -1;
    for (const QString &name : visible) {
        const int y = screen.find(name)->mapTo(screen.content.get(), QPoint(0, 0)).y();
        QVERIFY2(y > lastY, qPrintable(name));
        lastY = y;
    }
}

void TestMainContent::bannerTextAndDownload()
{
    Screen screen;
    screen.update = updateResult(UpdateStatus::updateAvailable, QStringLiteral("3.1.0"));
    screen.refresh();
    QCOMPARE(screen.text(QStringLiteral("updateText")), QStringLiteral("Update available (v3.1.0)"));
    screen.click(QStringLiteral("downloadUpdateButton"));
    QCOMPARE(screen.calls, QStringList{"download"});
    // Without version information the version is left empty.
    screen.update = updateResult(UpdateStatus::updateAvailable, std::nullopt);
    screen.refresh();
    QCOMPARE(screen.text(QStringLiteral("updateText")), QStringLiteral("Update available (v)"));
}

void TestMainContent::badgeCountsManagers_data()
{
    QTest::addColumn<int>("projects");
    QTest::addColumn<int>("managers");
    QTest::addColumn<int>("running");
    QTest::addColumn<QString>("badge");
    QTest::newRow("no managers, projects listed") << 2 << 0 << 0 << "No projects";
    QTest::newRow("three managers, none running") << 3 << 3 << 0 << "Stopped";
    QTest::newRow("one of three running") << 3 << 3 << 1 << "1/3 running";
    QTest::newRow("two of two running") << 2 << 2 << 2 << "2/2 running";
}

void TestMainContent::badgeCountsManagers()
{
    QFETCH(int, projects);
    QFETCH(int, managers);
    QFETCH(int, running);
    QFETCH(QString, badge);
    Screen screen;
    for (int i = 0; i < projects; ++i)
        QVERIFY(screen.addProject(QStringLiteral("P%1").arg(i), i < managers));
    for (int i = 0; i < running; ++i)
        QVERIFY(screen.startBot(QStringLiteral("P%1").arg(i)));
    screen.refresh();
    QCOMPARE(screen.text(QStringLiteral("statusBadge")), badge);
    QCOMPARE(screen.find(QStringLiteral("statusBadge"))->property("tint").toString(),
             running > 0 ? QStringLiteral("green") : QString());
    QCOMPARE(screen.text(QStringLiteral("versionLabel")), QStringLiteral("v1.4.2"));
    QCOMPARE(screen.text(QStringLiteral("appTitle")), QStringLiteral("Pendrel Vost"));
}

void TestMainContent::emptyList()
{
    Screen screen;
    screen.refresh();
    QVERIFY(screen.shown(QStringLiteral("emptyProjects")));
    QVERIFY(!screen.shown(QStringLiteral("skipPermissionsSwitch")));
    QCOMPARE(screen.find(QStringLiteral("emptyProjects"))->findChildren<QLabel *>().last()->text(),
             QStringLiteral("No projects configured"));
    // The way on from an empty screen: the form for a new project.
    QVERIFY(screen.shown(QStringLiteral("addProjectButton")));
    screen.click(QStringLiteral("addProjectButton"));
    QCOMPARE(screen.calls, QStringList{"add"});
}

void TestMainContent::cardsFollowTheSettings()
{
    Screen screen;
    QVERIFY(screen.addProject(QStringLiteral("Alpha")));
    QVERIFY(screen.addProject(ProjectConfig{QString(), QString(), QString(), QString()}));
    QVERIFY(screen.addProject(ProjectConfig{QStringLiteral("Tmp"), QStringLiteral("/tmp"), QString(), QString()}, false));
    screen.refresh();
    const QList<ProjectCard *> cards = screen.content->findChildren<ProjectCard *>();
    QCOMPARE(cards.size(), 3);
    QStringList order;
    for (ProjectCard *card : cards)
        order << card->objectName();
    QCOMPARE(order, (QStringList{"project_Alpha", "project_", "project_Tmp"}));
    QCOMPARE(screen.cardPath(QStringLiteral("Alpha")), QStringLiteral(".../projects/Alpha"));
    QCOMPARE(screen.cardName(QString()), QStringLiteral("(unnamed)"));
    QCOMPARE(screen.card(QString())->findChild<QLabel *>(QStringLiteral("projectNameLabel"))->property("role").toString(),
             QStringLiteral("unnamed"));
    QCOMPARE(screen.cardPath(QString()), QStringLiteral("Not set"));
    QCOMPARE(screen.cardPath(QStringLiteral("Tmp")), QStringLiteral("/tmp"));

    // A rename and a removal: the cards follow, in order.
    QVERIFY(AsyncTest::settle(screen.settings->updateProject(QStringLiteral("Alpha"),
                                                            ProjectConfig{QStringLiteral("Beta"), QStringLiteral("/x/y/z"), {}, {}}))
                .succeeded());
    QVERIFY(AsyncTest::settle(screen.settings->removeProject(QString())).succeeded());
    screen.refresh();
    QTRY_COMPARE(screen.content->findChildren<ProjectCard *>().size(), 2);
    QCOMPARE(screen.cardName(QStringLiteral("Beta")), QStringLiteral("Beta"));
    QCOMPARE(screen.cardPath(QStringLiteral("Beta")), QStringLiteral(".../y/z"));
    QVERIFY(screen.card(QStringLiteral("Tmp")));
}

void TestMainContent::cardsOfRunningAndStoppedBots()
{
    Screen screen;
    QVERIFY(screen.addProject(QStringLiteral("Alpha")));
    QVERIFY(screen.addProject(QStringLiteral("Beta")));
    QVERIFY(screen.addProject(QStringLiteral("Gamma"), false));
    QVERIFY(screen.startBot(QStringLiteral("Alpha")));
    screen.refresh();
    QVERIFY(screen.card(QStringLiteral("Alpha"))->view().running);
    QVERIFY(!screen.card(QStringLiteral("Beta"))->view().running);
    QVERIFY(!screen.card(QStringLiteral("Gamma"))->view().running); // no manager: not running
    auto *stop = screen.card(QStringLiteral("Alpha"))->findChild<QPushButton *>(QStringLiteral("toggleButton"));
    QCOMPARE(stop->property("tint").toString(), QStringLiteral("red"));
    QCOMPARE(stop->toolTip(), QStringLiteral("Stop bot"));
    auto *start = screen.card(QStringLiteral("Beta"))->findChild<QPushButton *>(QStringLiteral("toggleButton"));
    QCOMPARE(start->toolTip(), QStringLiteral("Start bot"));
    QTest::mouseClick(stop, Qt::LeftButton);
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(screen.calls, (QStringList{"toggle Alpha", "toggle Beta"}));
    // The button is not the card: no detail page opened.
    QVERIFY(!screen.content->selectedProject());
}

void TestMainContent::withoutClaudeStartAndStopAreDisabled()
{
    Screen screen;
    QVERIFY(screen.addProject(QStringLiteral("Alpha")));
    QVERIFY(screen.addProject(QStringLiteral("Running")));
    QVERIFY(screen.startBot(QStringLiteral("Running")));
    screen.claudeInstalled = false;
    screen.refresh();
    auto *toggle = screen.card(QStringLiteral("Alpha"))->findChild<QPushButton *>(QStringLiteral("toggleButton"));
    QVERIFY(!toggle->isEnabled());
    QTest::mouseClick(toggle, Qt::LeftButton);
    // A bot that runs all the same (claude went away under it) can still be stopped.
    auto *stop = screen.card(QStringLiteral("Running"))->findChild<QPushButton *>(QStringLiteral("toggleButton"));
    QVERIFY(stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(screen.calls, QStringList{"toggle Running"});
    screen.calls.clear();
    screen.click(QStringLiteral("recheckClaudeButton"));
    QCOMPARE(screen.calls, QStringList{"recheck"});
    QCOMPARE(screen.find<QLabel>(QStringLiteral("installCommand"))->text(), QStringLiteral("npm install -g @anthropic-ai/claude-code"));
    QVERIFY(screen.find<QLabel>(QStringLiteral("installCommand"))->textInteractionFlags() & Qt::TextSelectableByMouse);

    screen.open(QStringLiteral("Alpha"));
    QVERIFY(!screen.find(QStringLiteral("detailToggleButton"))->isEnabled());
}

void TestMainContent::skipPermissionsSwitch()
{
    Screen screen;
    QVERIFY(screen.alpha(false));
    auto *toggle = screen.find<QAbstractButton>(QStringLiteral("skipPermissionsSwitch"));
    QVERIFY(toggle->isChecked()); // the settings' default
    // One line under it says what the position means.
    QCOMPARE(screen.text(QStringLiteral("skipPermissionsHint")), QStringLiteral("Claude runs tools without asking"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(screen.calls, QStringList{"skip false"});
    // The switch shows the stored value, whatever was clicked, and so does the line.
    screen.refresh();
    QVERIFY(toggle->isChecked());
    QCOMPARE(screen.text(QStringLiteral("skipPermissionsHint")), QStringLiteral("Claude runs tools without asking"));
    QVERIFY(AsyncTest::settle(screen.settings->updateSkipPermissions(false)).succeeded());
    screen.refresh();
    QVERIFY(!toggle->isChecked());
    QCOMPARE(screen.text(QStringLiteral("skipPermissionsHint")),
             QStringLiteral("Claude asks you in Telegram before it changes files or runs commands"));
    QVERIFY(screen.find(QStringLiteral("skipPermissionsHint"))->y() > toggle->y());
}

void TestMainContent::startBotsAtLaunchSwitch_data()
{
    QTest::addColumn<bool>("startBotsAtLaunch");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<QString>("hint"); // "" : no line under the switch

    QTest::newRow("off, not started at login: nothing to say") << false << false << QString();
    QTest::newRow("off, started at login: the bots will not follow")
        << false << true << QStringLiteral("Bots will not start by themselves after a restart");
    QTest::newRow("on") << true << false << QStringLiteral("Bots left running start again at the next launch");
    QTest::newRow("on, started at login") << true << true << QStringLiteral("Bots left running start again at the next launch");
}

void TestMainContent::startBotsAtLaunchSwitch()
{
    QFETCH(bool, startBotsAtLaunch);
    QFETCH(bool, autoStart);
    QFETCH(QString, hint);

    Screen screen;
    QVERIFY(AsyncTest::succeeds(screen.settings->updateStartBotsAtLaunch(startBotsAtLaunch)));
    QVERIFY(AsyncTest::succeeds(screen.settings->updateAutoStart(autoStart)));
    QVERIFY(screen.alpha(false));
    auto *toggle = screen.find<QAbstractButton>(QStringLiteral("startBotsAtLaunchSwitch"));
    QVERIFY(toggle);
    QCOMPARE(toggle->isChecked(), startBotsAtLaunch);
    QCOMPARE(toggle->accessibleName(), QStringLiteral("Start bots at launch"));
    QCOMPARE(screen.shown(QStringLiteral("startBotsAtLaunchHint")), !hint.isEmpty());
    if (!hint.isEmpty())
        QCOMPARE(screen.text(QStringLiteral("startBotsAtLaunchHint")), hint);
    // Right under "Skip permission prompts" and its line.
    const auto top = [&](QWidget *widget) { return widget->mapTo(screen.content.get(), QPoint()).y(); };
    QVERIFY(top(toggle) > top(screen.find(QStringLiteral("skipPermissionsHint"))));
    QVERIFY(top(toggle) < top(screen.card(QStringLiteral("Alpha"))));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(screen.calls, QStringList{QStringLiteral("start at launch ") + (startBotsAtLaunch ? "false" : "true")});
    // The switch shows the stored value until the settings change.
    screen.refresh();
    QCOMPARE(toggle->isChecked(), startBotsAtLaunch);
}

void TestMainContent::retriedStartOnTheCard()
{
    Screen screen;
    QVERIFY(screen.addProject(ProjectConfig{QStringLiteral("Alpha"), screen.projectPath(QStringLiteral("Alpha")),
                                            QStringLiteral("987654321:AAEwrong-token_value"), QStringLiteral("1609506098")}));
    QVERIFY(!screen.startBot(QStringLiteral("Alpha")));
    screen.refresh();
    auto problem = [&] {
        return screen.card(QStringLiteral("Alpha"))->findChild<ElidedLabel *>(QStringLiteral("projectProblemLabel"))->text();
    };
    const QString refused = problem();
    QVERIFY(!refused.isEmpty());
    QVERIFY(!refused.contains(QStringLiteral("tried again")));
    screen.retrying << QStringLiteral("Alpha");
    screen.refresh();
    QCOMPARE(problem(), refused + QStringLiteral(" (tried again every 5 minutes)"));
}

void TestMainContent::formattedAnswersSwitch()
{
    Screen screen;
    QVERIFY(screen.alpha(false));
    auto *toggle = screen.find<QAbstractButton>(QStringLiteral("formattedAnswersSwitch"));
    QVERIFY(!toggle->isChecked()); // plain answers by default
    QCOMPARE(toggle->accessibleName(), QStringLiteral("Formatted answers"));
    // With the other options, above the projects.
    const auto top = [&](QWidget *widget) { return widget->mapTo(screen.content.get(), QPoint()).y(); };
    QVERIFY(top(toggle) > top(screen.find(QStringLiteral("skipPermissionsHint"))));
    QVERIFY(top(toggle) > top(screen.find(QStringLiteral("startBotsAtLaunchSwitch"))));
    QVERIFY(top(toggle) < top(screen.card(QStringLiteral("Alpha"))));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(screen.calls, QStringList{"formatted true"});
    // The switch shows the stored value, whatever was clicked.
    screen.refresh();
    QVERIFY(!toggle->isChecked());
    QVERIFY(AsyncTest::settle(screen.settings->updateFormattedAnswers(true)).succeeded());
    screen.refresh();
    QVERIFY(toggle->isChecked());
    QVERIFY(screen.find<QAbstractButton>(QStringLiteral("skipPermissionsSwitch"))->isChecked());
}

void TestMainContent::detailPage()
{
    Screen screen;
    QVERIFY(screen.addProject(QStringLiteral("Alpha")));
    QVERIFY(screen.addProject(QStringLiteral("Beta")));
    QVERIFY(screen.startBot(QStringLiteral("Beta")));
    screen.refresh();
    screen.open(QStringLiteral("Beta"));
    QCOMPARE(screen.content->selectedProject().value_or(QString()), QStringLiteral("Beta"));
    QVERIFY(screen.shown(QStringLiteral("projectDetail")));
    QVERIFY(!screen.shown(QStringLiteral("projectList")));
    QVERIFY(screen.shown(QStringLiteral("header")));
    QCOMPARE(screen.find<ElidedLabel>(QStringLiteral("detailName"))->text(), QStringLiteral("Beta"));
    QCOMPARE(screen.find<ElidedLabel>(QStringLiteral("detailPath"))->text(), QStringLiteral(".../projects/Beta"));
    QCOMPARE(screen.find(QStringLiteral("editProjectButton"))->toolTip(), QStringLiteral("Edit project"));
    auto *toggle = screen.find<QPushButton>(QStringLiteral("detailToggleButton"));
    QCOMPARE(toggle->text(), QStringLiteral("Stop"));
    QCOMPARE(toggle->property("role").toString(), QStringLiteral("danger"));

    screen.click(QStringLiteral("detailToggleButton"));
    screen.click(QStringLiteral("editProjectButton"));
    screen.click(QStringLiteral("clearLogsButton"));
    QCOMPARE(screen.calls, (QStringList{"toggle Beta", "edit Beta", "clear Beta"}));

    screen.click(QStringLiteral("detailBackButton"));
    QVERIFY(!screen.content->selectedProject());
    QVERIFY(screen.shown(QStringLiteral("projectList")));

    screen.open(QStringLiteral("Alpha"));
    QCOMPARE(toggle->text(), QStringLiteral("Start"));
    QCOMPARE(toggle->property("role").toString(), QStringLiteral("primary"));
}

void TestMainContent::activityLog()
{
    Screen screen;
    QVERIFY(screen.alpha(false));
    screen.open(QStringLiteral("Alpha"));
    // No list at all, then an empty list: "No activity yet".
    QVERIFY(screen.shown(QStringLiteral("noActivityLabel")));
    QCOMPARE(screen.text(QStringLiteral("noActivityLabel")), QStringLiteral("No activity yet"));
    screen.logs.insert(QStringLiteral("Alpha"), {});
    screen.refresh();
    QVERIFY(screen.shown(QStringLiteral("noActivityLabel")));

    const QStringList lines{"[10:00:03] Error: [ERR] token rejected", "[10:00:02] Bot started",
                            "[10:00:01] something [ERR]", "[10:00:00] Project loaded: Alpha"};
    screen.logs.insert(QStringLiteral("Alpha"), lines);
    screen.refresh();
    QVERIFY(!screen.shown(QStringLiteral("noActivityLabel")));
    auto *log = screen.find<ActivityLogView>(QStringLiteral("activityLog"));
    QVERIFY(screen.shown(QStringLiteral("activityLog")));
    QCOMPARE(log->toPlainText(), lines.join(QLatin1Char('\n')));
    QCOMPARE(log->document()->blockCount(), 4);
    QVERIFY(log->isErrorLine(0));
    QVERIFY(!log->isErrorLine(1));
    QVERIFY(log->isErrorLine(2));
    QVERIFY(!log->isErrorLine(3));
    QVERIFY(log->isReadOnly());
    QVERIFY(log->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(log->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    // Selectable and copyable.
    log->selectAll();
    QCOMPARE(log->textCursor().selectedText().size(), lines.join(QLatin1Char('\n')).size());

    // A selection survives a new line arriving on top.
    QTextCursor selecting(log->document());
    selecting.setPosition(lines[0].size() + 1 + 11);
    selecting.setPosition(lines[0].size() + 1 + 22, QTextCursor::KeepAnchor);
    log->setTextCursor(selecting);
    QCOMPARE(log->textCursor().selectedText(), QStringLiteral("Bot started"));
    screen.logs[QStringLiteral("Alpha")].prepend(QStringLiteral("[10:00:04] newer"));
    screen.refresh();
    QCOMPARE(log->textCursor().selectedText(), QStringLiteral("Bot started"));

    // A log at its limit: lines in on top, the oldest out at the end; then
    // emptied by "Clear"; then filled anew.
    QStringList full;
    for (int i = 99; i >= 0; --i)
        full << QStringLiteral("[10:%1:00] line %2%3").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i).arg(i % 7 ? "" : " [ERR]");
    screen.logs.insert(QStringLiteral("Alpha"), full);
    screen.refresh();
    for (const QString &newer : {QStringLiteral("[11:00:00] first [ERR]"), QStringLiteral("[11:00:01] second")}) {
        full.prepend(newer);
        full.removeLast();
        screen.logs.insert(QStringLiteral("Alpha"), full);
        screen.refresh();
        QCOMPARE(log->toPlainText(), full.join(QLatin1Char('\n')));
        QCOMPARE(log->document()->blockCount(), 100);
        for (int i = 0; i < full.size(); ++i)
            QCOMPARE(log->isErrorLine(i), full[i].contains(QStringLiteral("[ERR]")));
    }
    screen.logs.insert(QStringLiteral("Alpha"), {});
    screen.refresh();
    QVERIFY(screen.shown(QStringLiteral("noActivityLabel")));
    screen.logs.insert(QStringLiteral("Alpha"), {QStringLiteral("[12:00:00] Bot started")});
    screen.refresh();
    QCOMPARE(log->toPlainText(), QStringLiteral("[12:00:00] Bot started"));
}

void TestMainContent::detailFallsBackToTheList()
{
    Screen screen;
    QVERIFY(screen.alpha(false));
    screen.open(QStringLiteral("Alpha"));
    QVERIFY(screen.shown(QStringLiteral("projectDetail")));
    // Saved under a new name meanwhile.
    QVERIFY(AsyncTest::settle(screen.settings->updateProject(QStringLiteral("Alpha"),
                                                            ProjectConfig{QStringLiteral("Omega"), QStringLiteral("/o"), {}, {}}))
                .succeeded());
    screen.content->setInputs(screen.inputs());
    // This frame shows nothing; right after it, the list.
    QVERIFY(!screen.shown(QStringLiteral("projectDetail")));
    QVERIFY(!screen.shown(QStringLiteral("projectList")));
    QTRY_VERIFY(screen.shown(QStringLiteral("projectList")));
    QVERIFY(!screen.content->selectedProject());
    QVERIFY(screen.card(QStringLiteral("Omega")));
}

void TestMainContent::selectedProjectSurvivesTheForm()
{
    Screen screen;
    QVERIFY(screen.alpha(false));
    screen.open(QStringLiteral("Alpha"));
    screen.openForm(screen.settings->settings().projects().first());
    QVERIFY(screen.shown(QStringLiteral("projectForm")));
    QVERIFY(!screen.shown(QStringLiteral("header")));
    screen.editing.reset();
    screen.refresh();
    QVERIFY(screen.shown(QStringLiteral("projectDetail")));
    QCOMPARE(screen.content->selectedProject().value_or(QString()), QStringLiteral("Alpha"));
}

void TestMainContent::formTitlesAndDelete()
{
    Screen screen;
    screen.openForm(ProjectConfig{});
    QCOMPARE(screen.text(QStringLiteral("formTitle")), QStringLiteral("Add Project"));
    QVERIFY(!screen.shown(QStringLiteral("deleteButton")));
    QVERIFY(!screen.content->editingName());
    QCOMPARE(screen.field(QStringLiteral("tokenField"))->echoMode(), QLineEdit::Password);
    QCOMPARE(screen.field(QStringLiteral("nameField"))->placeholderText(), QStringLiteral("My Project"));
    QCOMPARE(screen.field(QStringLiteral("pathField"))->placeholderText(), QStringLiteral("/path/to/project"));
    QCOMPARE(screen.field(QStringLiteral("userIdField"))->placeholderText(), QStringLiteral("12345678"));
    screen.click(QStringLiteral("formBackButton"));
    screen.click(QStringLiteral("cancelButton"));
    QCOMPARE(screen.calls, (QStringList{"cancel", "cancel"}));

    screen.calls.clear();
    screen.openForm(ProjectConfig{QStringLiteral("Alpha"), QStringLiteral("/a"), QStringLiteral("1:x"), QStringLiteral("5")});
    QCOMPARE(screen.text(QStringLiteral("formTitle")), QStringLiteral("Edit Project"));
    QVERIFY(screen.shown(QStringLiteral("deleteButton")));
    QCOMPARE(screen.field(QStringLiteral("tokenField"))->text(), QStringLiteral("1:x"));
    // Delete at once, without a question.
    screen.click(QStringLiteral("deleteButton"));
    QCOMPARE(screen.calls, QStringList{"delete Alpha"});
}

void TestMainContent::saveTrimsAndRequiresAName_data()
{
    QTest::addColumn<bool>("editingExisting");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("notice");
    QTest::newRow("new, trimmed") << false << "  New One  " << "save New One|/p/q|123456789:ABCdef-GHIjkl_MNO|42|<new>" << "";
    QTest::newRow("existing, renamed") << true << "Renamed" << "save Renamed|/p/q|123456789:ABCdef-GHIjkl_MNO|42|Old" << "";
    QTest::newRow("empty name") << false << "" << "" << "Project name is required";
    QTest::newRow("spaces only") << true << "   " << "" << "Project name is required";
}

void TestMainContent::saveTrimsAndRequiresAName()
{
    QFETCH(bool, editingExisting);
    QFETCH(QString, name);
    QFETCH(QString, call);
    QFETCH(QString, notice);
    Screen screen;
    screen.openForm(editingExisting ? ProjectConfig{QStringLiteral("Old"), {}, {}, {}} : ProjectConfig{});
    screen.field(QStringLiteral("nameField"))->clear();
    QTest::keyClicks(screen.field(QStringLiteral("nameField")), name);
    QTest::keyClicks(screen.field(QStringLiteral("pathField")), QStringLiteral(" /p/q\t"));
    QTest::keyClicks(screen.field(QStringLiteral("tokenField")), QStringLiteral(" 123456789:ABCdef-GHIjkl_MNO "));
    QTest::keyClicks(screen.field(QStringLiteral("userIdField")), QStringLiteral("42 "));
    screen.click(QStringLiteral("saveButton"));
    QCOMPARE(screen.calls, call.isEmpty() ? QStringList() : QStringList{call});
    QCOMPARE(screen.notices, notice.isEmpty() ? QStringList() : QStringList{notice});
    // A refused form stays open with what was typed.
    QVERIFY(screen.shown(QStringLiteral("projectForm")));
    QCOMPARE(screen.field(QStringLiteral("tokenField"))->text(), QStringLiteral(" 123456789:ABCdef-GHIjkl_MNO "));
}

void TestMainContent::saveChecksTokenAndUserId_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("tokenError");
    QTest::addColumn<QString>("userIdError");
    const QString good = QStringLiteral("123456789:ABCdef-GHIjkl_MNO");
    const QString format = QStringLiteral("Invalid token format. Should look like: 123456789:ABCdef-GHI...");
    const QString digits = QStringLiteral("User ID should contain only numbers");
    QTest::newRow("both good") << good << "1609506098" << "" << "";
    QTest::newRow("both empty: to be filled in later") << "" << "" << "" << "";
    QTest::newRow("too short for a token, though of its form") << "123:bad" << "1609506098" << format << "";
    QTest::newRow("not of the token form") << "123456789 ABCdef-GHIjkl_MNO" << "1609506098" << format << "";
    QTest::newRow("letters in the user ID") << good << "abc" << "" << digits;
    QTest::newRow("a sign in the user ID") << good << "-42" << "" << digits;
    QTest::newRow("both wrong") << "123:bad" << "16o9" << format << digits;
}

void TestMainContent::saveChecksTokenAndUserId()
{
    QFETCH(QString, token);
    QFETCH(QString, userId);
    QFETCH(QString, tokenError);
    QFETCH(QString, userIdError);
    Screen screen;
    screen.openForm(ProjectConfig{});
    QTest::keyClicks(screen.field(QStringLiteral("nameField")), QStringLiteral("Alpha"));
    QTest::keyClicks(screen.field(QStringLiteral("tokenField")), token);
    QTest::keyClicks(screen.field(QStringLiteral("userIdField")), userId);
    screen.click(QStringLiteral("saveButton"));

    const bool refused = !tokenError.isEmpty() || !userIdError.isEmpty();
    QCOMPARE(screen.calls.size(), refused ? 0 : 1);
    QVERIFY(screen.notices.isEmpty()); // said in the form, under the field
    QCOMPARE(screen.shown(QStringLiteral("tokenFieldError")), !tokenError.isEmpty());
    QCOMPARE(screen.shown(QStringLiteral("userIdFieldError")), !userIdError.isEmpty());
    if (!tokenError.isEmpty())
        QCOMPARE(screen.text(QStringLiteral("tokenFieldError")), tokenError);
    if (!userIdError.isEmpty())
        QCOMPARE(screen.text(QStringLiteral("userIdFieldError")), userIdError);
    QCOMPARE(screen.field(QStringLiteral("tokenField"))->property("error").toBool(), !tokenError.isEmpty());
    if (!refused)
        return;

    // Mending a field takes its message away; with both mended the form saves.
    screen.field(QStringLiteral("tokenField"))->clear();
    QTest::keyClicks(screen.field(QStringLiteral("tokenField")), QStringLiteral("123456789:ABCdef-GHIjkl_MNO"));
    QVERIFY(!screen.shown(QStringLiteral("tokenFieldError")));
    QCOMPARE(screen.shown(QStringLiteral("userIdFieldError")), !userIdError.isEmpty());
    screen.field(QStringLiteral("userIdField"))->clear();
    QTest::keyClicks(screen.field(QStringLiteral("userIdField")), QStringLiteral("42"));
    QVERIFY(!screen.shown(QStringLiteral("userIdFieldError")));
    screen.click(QStringLiteral("saveButton"));
    QCOMPARE(screen.calls, QStringList{"save Alpha||123456789:ABCdef-GHIjkl_MNO|42|<new>"});
}

void TestMainContent::formIsRefilledOnlyForAnotherProject()
{
    Screen screen;
    const ProjectConfig alpha{QStringLiteral("Alpha"), QStringLiteral("/a"), QStringLiteral("1:a"), QStringLiteral("1")};
    screen.openForm(alpha);
    QTest::keyClicks(screen.field(QStringLiteral("nameField")), QStringLiteral(" typed"));
    // "Edit..." again for the same project, and other changes of state: kept.
    screen.openForm(alpha);
    screen.logs.insert(QStringLiteral("Alpha"), {QStringLiteral("[09:00:00] Bot started")});
    screen.refresh();
    QCOMPARE(screen.field(QStringLiteral("nameField"))->text(), QStringLiteral("Alpha typed"));
    // Another project: refilled.
    screen.openForm(ProjectConfig{QStringLiteral("Beta"), QStringLiteral("/b"), QString(), QString()});
    QCOMPARE(screen.field(QStringLiteral("nameField"))->text(), QStringLiteral("Beta"));
    QCOMPARE(screen.field(QStringLiteral("pathField"))->text(), QStringLiteral("/b"));
    QCOMPARE(screen.content->editingName().value_or(QString()), QStringLiteral("Beta"));
    // Closed: emptied.
    screen.editing.reset();
    screen.refresh();
    QVERIFY(!screen.content->editingName());
    QCOMPARE(screen.field(QStringLiteral("nameField"))->text(), QString());
    QCOMPARE(screen.field(QStringLiteral("pathField"))->text(), QString());
    // A new, empty project gives "Add Project".
    screen.openForm(ProjectConfig{});
    QCOMPARE(screen.text(QStringLiteral("formTitle")), QStringLiteral("Add Project"));
}

void TestMainContent::browseFillsThePath()
{
    Screen screen;
    screen.openForm(ProjectConfig{});
    QTest::keyClicks(screen.field(QStringLiteral("pathField")), QStringLiteral("/typed"));
    screen.picker.nextFolder.reset();
    screen.click(QStringLiteral("browseButton"));
    QTRY_COMPARE(screen.picker.shown, 1);
    QCOMPARE(screen.field(QStringLiteral("pathField"))->text(), QStringLiteral("/typed"));
    screen.picker.nextFolder = QStringLiteral("/home/me/code/app");
    screen.click(QStringLiteral("browseButton"));
    QTRY_COMPARE(screen.field(QStringLiteral("pathField"))->text(), QStringLiteral("/home/me/code/app"));
}

void TestMainContent::swipe_data()
{
    QTest::addColumn<int>("dx");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("notices");
    QTest::newRow("past the threshold") << -240 << false << QStringList{"delete Alpha"} << QStringList{};
    QTest::newRow("short of the threshold") << -80 << false << QStringList{} << QStringList{};
    QTest::newRow("left to right") << 240 << false << QStringList{} << QStringList{};
    QTest::newRow("running bot") << -240 << true << QStringList{}
                                 << QStringList{"Stop the bot before removing the project"};
}

void TestMainContent::swipe()
{
    QFETCH(int, dx);
    QFETCH(bool, running);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, notices);
    Screen screen;
    ProjectCard *card = screen.alpha(running);
    QVERIFY(card);
    screen.drag(card, dx);

    QCOMPARE(screen.calls, calls);
    QCOMPARE(screen.notices, notices);
    QVERIFY(!screen.content->selectedProject()); // a drag is not a click
    if (calls.isEmpty()) {
        QTRY_COMPARE(card->swipeOffset(), 0);
        QVERIFY(card->isVisible());
    } else {
        QVERIFY(!card->isVisible());
    }
}

void TestMainContent::touchpadSwipe()
{
    Screen screen;
    QVERIFY(screen.alpha(false));
    ProjectCard *card = screen.card(QStringLiteral("Alpha"));
    const QPointF at(card->width() / 2.0, card->height() / 2.0);
    auto scroll = [&](int dx, Qt::ScrollPhase phase, bool inverted = false) {
        QWheelEvent event(at, card->mapToGlobal(at), QPoint(dx, 0), QPoint(dx * 4, 0), Qt::NoButton, Qt::NoModifier, phase,
                          inverted);
        QApplication::sendEvent(card, &event);
    };
    // A short scroll that stops: the card comes back.
    scroll(30, Qt::ScrollBegin);
    scroll(30, Qt::ScrollUpdate);
    QCOMPARE(card->swipeOffset(), 60);
    scroll(0, Qt::ScrollEnd);
    QTRY_COMPARE(card->swipeOffset(), 0);
    QVERIFY(screen.calls.isEmpty());
    // A vertical scroll is the list's.
    QWheelEvent vertical(at, card->mapToGlobal(at), QPoint(0, -40), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    QApplication::sendEvent(card, &vertical);
    QCOMPARE(card->swipeOffset(), 0);
    // Natural scrolling: the same gesture with inverted deltas, far enough.
    for (int i = 0; i < 8; ++i)
        scroll(-30, Qt::ScrollUpdate, true);
    scroll(0, Qt::ScrollEnd, true);
    QCOMPARE(screen.calls, QStringList{"delete Alpha"});
}

void TestMainContent::contextMenuRemoval_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("notices");
    QTest::newRow("stopped bot") << false << QStringList{"delete Alpha"} << QStringList{};
    QTest::newRow("running bot") << true << QStringList{} << QStringList{"Stop the bot before removing the project"};
}

void TestMainContent::contextMenuRemoval()
{
    QFETCH(bool, running);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, notices);
    Screen screen;
    ProjectCard *card = screen.alpha(running);
    QVERIFY(card);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10), card->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(card, &event);
    auto *menu = card->findChild<QMenu *>(QStringLiteral("projectMenu"));
    QVERIFY(menu);
    auto *remove = menu->findChild<QAction *>(QStringLiteral("removeProjectAction"));
    QVERIFY(remove);
    QCOMPARE(remove->text(), QStringLiteral("Remove Project"));
    remove->trigger();
    menu->close();
    QCOMPARE(screen.calls, calls);
    QCOMPARE(screen.notices, notices);
}

void TestMainContent::keyboard()
{
    Screen screen;
    QVERIFY(screen.alpha(false));
    // Enter on a card opens it; Escape goes back to the list.
    QTest::keyClick(screen.card(QStringLiteral("Alpha")), Qt::Key_Return);
    QCOMPARE(screen.content->selectedProject().value_or(QString()), QStringLiteral("Alpha"));
    QTest::keyClick(screen.find(QStringLiteral("clearLogsButton")), Qt::Key_Escape);
    QVERIFY(!screen.content->selectedProject());

    // In the form: Enter saves, Escape cancels.
    screen.openForm(ProjectConfig{});
    QTest::keyClicks(screen.field(QStringLiteral("nameField")), QStringLiteral("Typed"));
    QTest::keyClick(screen.field(QStringLiteral("userIdField")), Qt::Key_Return);
    QTest::keyClick(screen.field(QStringLiteral("tokenField")), Qt::Key_Escape);
    QCOMPARE(screen.calls, (QStringList{"save Typed||||<new>", "cancel"}));
}

QTEST_MAIN(TestMainContent)
#include "tst_maincontent.moc"
