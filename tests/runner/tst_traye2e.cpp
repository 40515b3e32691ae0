// The real program in a real tray, end to end: run under an X server (xvfb-run)
// on a private session bus (dbus-run-session). Qt publishes its tray icon as a
// StatusNotifierItem with a com.canonical.dbusmenu menu once a
// StatusNotifierWatcher is on the bus; this test is that watcher, reads the
// menu with GetLayout and clicks items with Event(id, "clicked", ...), as a
// desktop's panel would.

#include "settings/AppSettings.h"
#include "settings/SettingsManager.h"
#include "support/ChildProcesses.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/StatusNotifierHost.h"
#include "support/TestHome.h"
#include "support/X11Windows.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <csignal>

#include <nlohmann/json.hpp>

class TestTrayEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startShowAndQuitFromTheTray();
    void botsLeftRunningStartAtTheNextLaunch();

private:
    StatusNotifierWatcher _watcher;
};

void TestTrayEndToEnd::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs an X server and a private session bus: run under xvfb-run -a dbus-run-session");
    QString why;
    QVERIFY2(_watcher.registerOnSessionBus(&why), qPrintable(why));
}

void TestTrayEndToEnd::startShowAndQuitFromTheTray()
{
    TestHome home;
    home.installFakeClaude();
    FakeClaudeScript claude;
    // claude is at work on a prompt when the user quits.
    claude.setInteractive(FakeClaudeScript::json::array({FakeClaudeScript::json::array({{{"hang", true}}})}));
    FakeBotApiServer server;

    const QString projectPath = home.filePath(QStringLiteral("projects/Alpha"));
    QDir().mkpath(projectPath);
    const AppSettings settings({ProjectConfig{QStringLiteral("Alpha"), projectPath, FakeBotApiServer::defaultToken,
                                              QStringLiteral("1609506098")}},
                               QStringLiteral("Alpha"), false, true, true, {}, AppSettings::newInstallId());
    home.writeFile(SettingsManager::applicationSupportFolder() + QStringLiteral("/settings.prod.json"),
                   QByteArray::fromStdString(settings.toJson().dump()));

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PV_TEST_TELEGRAM_API_SERVER"), server.url().toString());
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(PV_TEST_APP));
    QVERIFY(app.waitForStarted());

    // The icon registers with the watcher, with its menu.
    QTRY_VERIFY_WITH_TIMEOUT(!_watcher.items().isEmpty(), 15000);
    TrayHost host(_watcher.items().first());
    QTRY_VERIFY_WITH_TIMEOUT(host.labels().contains(QStringLiteral("Quit")), 10000);
    QCOMPARE(host.labels(),
             (QStringList{"(All bots stopped)", "Start All", "---", "○ Alpha", "---", "Add Project...", "---",
                          "Skip Permission Prompts", "Auto-start on Login", "---", "Show Window", "View Logs",
                          "Help & Guides", "Quit"}));
    QVERIFY(!X11Windows::viewable(QStringLiteral("Pendrel Vost")));

    // Start All: the bot polls the fake Bot API server, and the menu says so.
    QVERIFY(host.click(QStringLiteral("Start All")));
    QVERIFY(server.waitForCall(QStringLiteral("getUpdates"), 1, 15000));
    QTRY_VERIFY_WITH_TIMEOUT(host.labels().contains(QStringLiteral("(1/1 bot running)")), 10000);
    QVERIFY(host.labels().contains(QStringLiteral("● Alpha")));

    // Show Window: the window is on the screen.
    QVERIFY(host.click(QStringLiteral("Show Window")));
    QTRY_VERIFY_WITH_TIMEOUT(X11Windows::viewable(QStringLiteral("Pendrel Vost")), 10000);
    // It gives the desktop the application's icon, from the task bar's size to the switcher's.
    const QList<QSize> iconSizes = X11Windows::viewable(QStringLiteral("Pendrel Vost"))->iconSizes;
    QVERIFY2(iconSizes.contains(QSize(16, 16)) && iconSizes.contains(QSize(256, 256)),
             qPrintable(QStringLiteral("icon sizes: %1").arg(QDebug::toString(iconSizes))));
    QTRY_VERIFY_WITH_TIMEOUT(host.labels().contains(QStringLiteral("Hide Window")), 10000);

    // A prompt sets claude to work.
    server.pushMessage(FakeBotApiServer::textMessage(1609506098, QStringLiteral("hello")));
    QTRY_VERIFY_WITH_TIMEOUT(claude.callCount() >= 1, 15000);
    QList<qint64> children;
    QTRY_VERIFY_WITH_TIMEOUT(!(children = ChildProcesses::of(app.processId())).isEmpty(), 10000);

    // Quit: the process ends with status 0 and leaves no child behind.
    QVERIFY(host.click(QStringLiteral("Quit")));
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY(server.calls(QStringLiteral("sendMessage")).size() >= 1); // "Thinking..."
    (void)QTest::qWaitFor([&] { return ChildProcesses::survivors(children).isEmpty(); }, 5000);
    const QStringList left = ChildProcesses::survivors(children);
    ChildProcesses::killAll(children);
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("still running: ") + left.join(QStringLiteral(", "))));
}

void TestTrayEndToEnd::botsLeftRunningStartAtTheNextLaunch()
{
    TestHome home;
    home.installFakeClaude();
    FakeBotApiServer server;
    QList<ProjectConfig> projects;
    for (const QString &name : {QStringLiteral("Alpha"), QStringLiteral("Beta")}) {
        projects << ProjectConfig{name, home.filePath(QStringLiteral("projects/") + name), FakeBotApiServer::defaultToken,
                                  QStringLiteral("1609506098")};
        QDir().mkpath(projects.last().path);
    }
    const QString settingsPath = SettingsManager::applicationSupportFolder() + QStringLiteral("/settings.prod.json");
    const AppSettings settings(projects, QStringLiteral("Alpha"), false, true, true, {}, AppSettings::newInstallId(),
                               true, {QStringLiteral("Alpha")});
    home.writeFile(settingsPath, QByteArray::fromStdString(settings.toJson().dump()));
    const auto savedRunning = [&settingsPath] {
        QFile file(settingsPath);
        if (!file.open(QIODevice::ReadOnly))
            return QStringList{QStringLiteral("unreadable")};
        QStringList names;
        for (const auto &name : nlohmann::json::parse(file.readAll().toStdString()).value("runningProjects", nlohmann::json::array()))
            names << QString::fromStdString(name.get<std::string>());
        return names;
    };

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PV_TEST_TELEGRAM_API_SERVER"), server.url().toString());
    // One launch: the tray shows want, then the clicks are made and Quit ends it.
    const auto launch = [&](const QString &want, const QStringList &clicks) {
        const qsizetype itemsBefore = _watcher.items().size();
        const int pollsBefore = server.callCount(QStringLiteral("getUpdates"));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(PV_TEST_APP));
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(_watcher.items().size() > itemsBefore, 15000);
        TrayHost host(_watcher.items().last());
        // Nobody clicks Start: the bots left running start by themselves.
        QTRY_VERIFY_WITH_TIMEOUT(host.labels().contains(want), 15000);
        // ...and poll Telegram: a bot is reachable, not only marked running.
        QTRY_VERIFY_WITH_TIMEOUT(server.callCount(QStringLiteral("getUpdates")) > pollsBefore, 15000);
        // Each project's Start or Stop, in its submenu.
        for (const QString &label : clicks) {
            const bool running = label.startsWith(QStringLiteral("●"));
            const QString after = QString(label).replace(0, 1, running ? QStringLiteral("○") : QStringLiteral("●"));
            QVERIFY(host.click(label, running ? QStringLiteral("Stop") : QStringLiteral("Start")));
            QTRY_VERIFY_WITH_TIMEOUT(host.labels().contains(after), 10000);
        }
        QVERIFY(host.click(QStringLiteral("Quit")));
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 0);
    };

    launch(QStringLiteral("● Alpha"), {QStringLiteral("○ Beta"), QStringLiteral("● Alpha")});
    if (QTest::currentTestFailed())
        return;
    // Alpha was stopped by hand, Beta was running when Quit stopped it.
    QCOMPARE(savedRunning(), QStringList{"Beta"});
    launch(QStringLiteral("● Beta"), {});
    QCOMPARE(savedRunning(), QStringList{"Beta"});
}

QTEST_GUILESS_MAIN(TestTrayEndToEnd)
#include "tst_traye2e.moc"
