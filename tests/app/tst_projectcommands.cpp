#include "app/ProjectCommands.h"
#include "logging/LogService.h"
#include "settings/ProjectFields.h"
#include "settings/SettingsManager.h"
#include "support/AsyncTest.h"
#include "support/FakeBotApiServer.h"
#include "support/TestHome.h"

#include <QDir>
#include <QtTest>

namespace {

// A token of the right form that the fake server does not know.
const QString revokedToken = QStringLiteral("987654321:AAHrevoked-Token_for_tests000000000");

// The commands over a settings folder in a fresh home, against the fake Bot
// API server, with what they print kept.
struct Commands
{
    TestHome home;
    FakeBotApiServer server;
    LogService log;
    QString folder = home.filePath(QStringLiteral("support"));
    QStringList out;
    QStringList err;

    QString projectFolder(const QString &name) const
    {
        const QString path = home.filePath(QStringLiteral("projects/") + name);
        QDir().mkpath(path);
        return path;
    }

    std::unique_ptr<SettingsManager> store()
    {
        return std::make_unique<SettingsManager>([f = folder] { return f; }, nullptr, &log);
    }

    void writeSettings(const AppSettings &settings)
    {
        home.writeFile(folder + QStringLiteral("/settings.prod.json"), QByteArray::fromStdString(settings.toJson().dump()));
    }

    AppSettings reloaded()
    {
        auto reread = store();
        return AsyncTest::valueOf(reread->load());
    }

    int run(const std::function<QCoro::Task<int>(ProjectCommands &)> &command)
    {
        auto settings = store();
        ProjectCommands commands(*settings, server.url(),
                                 {[this](const QString &line) { out << line; }, [this](const QString &line) { err << line; }});
        return AsyncTest::valueOf(command(commands), 15000);
    }
};

ProjectConfig alpha(const QString &path)
{
    return ProjectConfig{QStringLiteral("Alpha"), path, FakeBotApiServer::defaultToken, QStringLiteral("1609506098")};
}

} // namespace

class TestProjectCommands : public QObject
{
    Q_OBJECT

private slots:
    void addSavesACheckedProject();
    void addRefuses_data();
    void addRefuses();
    void listShowsNoToken();
    void remove();
};

void TestProjectCommands::addSavesACheckedProject()
{
    Commands commands;
    commands.projectFolder(QStringLiteral("beta"));
    // A relative folder is the working folder's; the token comes with its line end.
    QDir::setCurrent(commands.home.filePath(QStringLiteral("projects")));
    ProjectConfig beta{QStringLiteral("Beta"), QStringLiteral("beta"), FakeBotApiServer::defaultToken + QLatin1Char('\n'),
                       QStringLiteral("1609506098")};
    QCOMPARE(commands.run([&](ProjectCommands &c) { return c.add(beta); }), 0);
    QDir::setCurrent(QDir::tempPath());

    QCOMPARE(commands.server.callCount(QStringLiteral("getMe")), 1);
    QCOMPARE(commands.out, QStringList{QStringLiteral("Added project \"Beta\" with bot @el_mon_test_bot")});
    QVERIFY(commands.err.isEmpty());
    const QList<ProjectConfig> saved = commands.reloaded().projects();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first(), (ProjectConfig{QStringLiteral("Beta"), commands.projectFolder(QStringLiteral("beta")),
                                           FakeBotApiServer::defaultToken, QStringLiteral("1609506098")}));
}

void TestProjectCommands::addRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder"); // under projects/, made; "-": none
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("getMeCalls");

    const QString good = FakeBotApiServer::defaultToken;
    const QString user = QStringLiteral("1609506098");
    QTest::newRow("no name") << "  " << "beta" << good << user << "Project name is required (--name)" << 0;
    QTest::newRow("name taken") << "Alpha" << "beta" << good << user << "A project named \"Alpha\" exists already" << 0;
    QTest::newRow("no such folder") << "Beta" << "-" << good << user << "No such folder: \"%1\" (--path)" << 0;
    QTest::newRow("user ID with a sign") << "Beta" << "beta" << good << "-42" << ProjectFields::userIdMessage + " (--user)" << 0;
    QTest::newRow("no token") << "Beta" << "beta" << "\n" << user << "No bot token on standard input" << 0;
    QTest::newRow("token of the wrong form") << "Beta" << "beta" << "not a token" << user
                                             << "The bot token was not accepted: " + ProjectFields::tokenFormatMessage << 0;
    QTest::newRow("token refused by Telegram")
        << "Beta" << "beta" << revokedToken << user << "The bot token was not accepted: Unauthorized" << 1;
}

void TestProjectCommands::addRefuses()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, token);
    QFETCH(QString, user);
    QFETCH(QString, error);
    QFETCH(int, getMeCalls);

    Commands commands;
    const AppSettings before({alpha(commands.projectFolder(QStringLiteral("alpha")))}, QStringLiteral("Alpha"), false, true,
                             true, {}, AppSettings::newInstallId());
    commands.writeSettings(before);
    const QString path = folder == QLatin1String("-") ? commands.home.filePath(QStringLiteral("projects/missing"))
                                                      : commands.projectFolder(folder);
    const ProjectConfig project{name, path, token, user};
    QCOMPARE(commands.run([&](ProjectCommands &c) { return c.add(project); }), 1);

    QCOMPARE(commands.err, QStringList{error.contains(QLatin1String("%1")) ? error.arg(path) : error});
    QVERIFY(commands.out.isEmpty());
    QCOMPARE(commands.server.callCount(QStringLiteral("getMe")), getMeCalls);
    QCOMPARE(commands.reloaded().projects(), before.projects());
}

void TestProjectCommands::listShowsNoToken()
{
    Commands commands;
    QCOMPARE(commands.run([](ProjectCommands &c) { return c.list(); }), 0);
    QCOMPARE(commands.out, QStringList{QStringLiteral("No projects")});

    commands.out.clear();
    ProjectConfig beta{QStringLiteral("Beta project"), QStringLiteral("/srv/beta folder"), revokedToken, QString()};
    commands.writeSettings(AppSettings({alpha(QStringLiteral("/srv/a")), beta}, QStringLiteral("Alpha"), false, true, true,
                                       {}, AppSettings::newInstallId(), true, {QStringLiteral("Alpha")}));
    QCOMPARE(commands.run([](ProjectCommands &c) { return c.list(); }), 0);
    QCOMPARE(commands.out, (QStringList{
                               QStringLiteral("NAME          USER ID     AT LAUNCH  FOLDER"),
                               QStringLiteral("Alpha         1609506098  starts     /srv/a"),
                               QStringLiteral("Beta project  -           -          /srv/beta folder"),
                           }));
    const QString printed = commands.out.join(QLatin1Char('\n'));
    QVERIFY(!printed.contains(QStringLiteral("AAH")));
}

void TestProjectCommands::remove()
{
    Commands commands;
    ProjectConfig beta = alpha(QStringLiteral("/srv/b"));
    beta.name = QStringLiteral("Beta");
    commands.writeSettings(AppSettings({alpha(QStringLiteral("/srv/a")), beta}, QStringLiteral("Alpha"), false, true, true,
                                       {}, AppSettings::newInstallId(), true,
                                       {QStringLiteral("Alpha"), QStringLiteral("Beta")}));

    QCOMPARE(commands.run([](ProjectCommands &c) { return c.remove(QStringLiteral("Gamma")); }), 1);
    QCOMPARE(commands.err, QStringList{QStringLiteral("No project named \"Gamma\"")});
    QCOMPARE(commands.reloaded().projects().size(), 2);

    QCOMPARE(commands.run([](ProjectCommands &c) { return c.remove(QStringLiteral("Alpha")); }), 0);
    QCOMPARE(commands.out, QStringList{QStringLiteral("Removed project \"Alpha\"")});
    const AppSettings after = commands.reloaded();
    QCOMPARE(after.projects(), QList<ProjectConfig>{beta});
    // It no longer starts at launch either.
    QCOMPARE(after.runningProjects(), QStringList{QStringLiteral("Beta")});
}

QTEST_GUILESS_MAIN(TestProjectCommands)
#include "tst_projectcommands.moc"
