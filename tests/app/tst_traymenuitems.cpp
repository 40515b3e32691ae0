#include "app/TrayMenu.h"
#include "support/TrayMenuLines.h"

#include <QtTest>

using TrayMenu::Command;

namespace {

TrayMenu::Project project(const QString &name, bool running)
{
    return TrayMenu::Project{ProjectConfig{name, QStringLiteral("/code/") + name, QStringLiteral("1:token"), QStringLiteral("42")},
                             running};
}

// Three projects, Beta's bot running, both options on, the window shown.
TrayMenu::State busy()
{
    TrayMenu::State state;
    state.projects = {project("Alpha", false), project("Beta", true), project("Gamma", false)};
    state.running = 1;
    state.bots = 3;
    state.skipPermissions = true;
    state.autoStart = true;
    state.windowVisible = true;
    return state;
}

QString commandName(Command command)
{
    switch (command) {
    case Command::startAll: return QStringLiteral("start all");
    case Command::stopAll: return QStringLiteral("stop all");
    case Command::toggleProject: return QStringLiteral("toggle");
    case Command::editProject: return QStringLiteral("edit");
    case Command::addProject: return QStringLiteral("add");
    case Command::switchSkipPermissions: return QStringLiteral("skip permissions");
    case Command::switchAutoStart: return QStringLiteral("auto-start");
    case Command::toggleWindow: return QStringLiteral("window");
    case Command::viewLogs: return QStringLiteral("logs");
    case Command::helpPage: return QStringLiteral("help");
    case Command::quit: return QStringLiteral("quit");
    }
    return QStringLiteral("?");
}

} // namespace

Q_DECLARE_METATYPE(TrayMenu::State)

class TestTrayMenuItems : public QObject
{
    Q_OBJECT

private slots:
    void items_data();
    void items();
    void clicks_data();
    void clicks();
    void iconAndToolTip_data();
    void iconAndToolTip();
};

void TestTrayMenuItems::items_data()
{
    QTest::addColumn<TrayMenu::State>("state");
    QTest::addColumn<QStringList>("expected");

    const QStringList options{"---", "[ ] Skip Permission Prompts", "[ ] Auto-start on Login", "---"};
    const QStringList end{"View Logs", "Help & Guides", "Quit"};

    QTest::newRow("nothing configured: no Start All")
        << TrayMenu::State{} << QStringList{"(No bots configured)", "---", "(No project configured)", "Add Project..."} + options
                                    + QStringList{"Show Window"} + end;

    TrayMenu::State orphan;
    orphan.projects = {project("Alpha", false), project("Orphan", false)};
    orphan.bots = 1;
    QTest::newRow("a project without a manager shows as stopped")
        << orphan
        << QStringList{"(All bots stopped)", "Start All", "---", "○ Alpha > Start | Edit...", "○ Orphan > Start | Edit...",
                       "---", "Add Project..."}
               + options + QStringList{"Show Window"} + end;

    QTest::newRow("one of three running, options on, window shown")
        << busy()
        << QStringList{"(1/3 bots running)", "Stop All", "---", "○ Alpha > Start | Edit...", "● Beta > Stop | Edit...",
                       "○ Gamma > Start | Edit...", "---", "Add Project...", "---", "[x] Skip Permission Prompts",
                       "[x] Auto-start on Login", "---", "Hide Window"}
               + end;

    TrayMenu::State required = busy();
    required.updateLine = QStringLiteral("Update required: version 2.0.0");
    QTest::newRow("a required update heads the menu")
        << required
        << QStringList{"(Update required: version 2.0.0)", "(1/3 bots running)", "Stop All", "---",
                       "○ Alpha > Start | Edit...", "● Beta > Stop | Edit...", "○ Gamma > Start | Edit...", "---",
                       "Add Project...", "---", "[x] Skip Permission Prompts", "[x] Auto-start on Login", "---",
                       "Hide Window"}
               + end;
}

void TestTrayMenuItems::items()
{
    QFETCH(TrayMenu::State, state);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(TrayMenu::items(state, {})), expected);
}

void TestTrayMenuItems::clicks_data()
{
    QTest::addColumn<QStringList>("item");
    QTest::addColumn<QString>("command"); // "": the item cannot be clicked

    QTest::newRow("the status line") << QStringList{"1/3 bots running"} << "";
    QTest::newRow("Stop All, as shown when built") << QStringList{"Stop All"} << "stop all";
    QTest::newRow("a running project's Stop") << QStringList{"● Beta", "Stop"} << "toggle Beta";
    QTest::newRow("a stopped project's Start") << QStringList{"○ Gamma", "Start"} << "toggle Gamma";
    QTest::newRow("Edit... carries the project as it was") << QStringList{"○ Alpha", "Edit..."} << "edit Alpha /code/Alpha";
    QTest::newRow("Add Project...") << QStringList{"Add Project..."} << "add";
    QTest::newRow("skip permissions") << QStringList{"Skip Permission Prompts"} << "skip permissions";
    QTest::newRow("auto-start") << QStringList{"Auto-start on Login"} << "auto-start";
    QTest::newRow("Hide Window") << QStringList{"Hide Window"} << "window";
    QTest::newRow("View Logs") << QStringList{"View Logs"} << "logs";
    QTest::newRow("Help & Guides") << QStringList{"Help & Guides"} << "help";
    QTest::newRow("Quit") << QStringList{"Quit"} << "quit";
}

void TestTrayMenuItems::clicks()
{
    QFETCH(QStringList, item);
    QFETCH(QString, command);

    QStringList clicked;
    const QList<TrayMenuItem> menu = TrayMenu::items(busy(), [&](TrayMenu::Click click) {
        QString line = commandName(click.command);
        if (!click.project.name.isEmpty())
            line += QLatin1Char(' ') + click.project.name;
        if (click.command == Command::editProject)
            line += QLatin1Char(' ') + click.project.path;
        clicked << line;
    });
    const TrayMenuItem *found = findItem(menu, item);
    QVERIFY(found);
    QCOMPARE(found->enabled && found->onClick, !command.isEmpty());
    if (found->onClick)
        found->onClick();
    QCOMPARE(clicked, command.isEmpty() ? QStringList() : QStringList{command});
}

void TestTrayMenuItems::iconAndToolTip_data()
{
    QTest::addColumn<int>("running");
    QTest::addColumn<QString>("updateLine"); // "": none
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("nothing running") << 0 << "" << TrayMenu::stoppedIconAsset << "Pendrel Vost";
    QTest::newRow("a bot running") << 1 << "" << TrayMenu::runningIconAsset << "Pendrel Vost";
    QTest::newRow("an update required") << 0 << "Update required" << TrayMenu::stoppedIconAsset
                                        << "Pendrel Vost\nUpdate required";
}

void TestTrayMenuItems::iconAndToolTip()
{
    QFETCH(int, running);
    QFETCH(QString, updateLine);
    QFETCH(QString, icon);
    QFETCH(QString, toolTip);

    TrayMenu::State state = busy();
    state.running = running;
    if (!updateLine.isEmpty())
        state.updateLine = updateLine;
    QCOMPARE(TrayMenu::iconAsset(state), icon);
    QCOMPARE(TrayMenu::toolTip(state), toolTip);
}

QTEST_GUILESS_MAIN(TestTrayMenuItems)
#include "tst_traymenuitems.moc"
