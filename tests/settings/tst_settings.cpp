#include "logging/LogService.h"
#include "settings/AppSettings.h"
#include "settings/AutostartEntry.h"
#include "settings/SettingsManager.h"
#include "support/AsyncTest.h"
#include "support/FileContent.h"
#include "support/TestHome.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

template<typename T>
T run(QCoro::Task<T> task)
{
    return AsyncTest::valueOf(std::move(task));
}

const QString installId = QStringLiteral("0b5f8a4e-6d1c-4f2a-9e3b-7c8d9e0f1a2b");

// One test's settings store: a temporary home, a support folder inside it, a
// log of its own and the platform's login item writing under the home.
struct Store
{
    TestHome home;
    QString folder = home.filePath(QStringLiteral("support/Pendrel Vost"));
    LogService log;
    SettingsManager manager{[this] { return folder; }, nullptr, &log};

    QString file() const { return folder + QStringLiteral("/settings.prod.json"); }
    void writeSettings(const QByteArray &content) const { home.writeFile(file(), content); }
    QStringList setAsideFiles() const
    {
        return QDir(folder).entryList({QStringLiteral("settings.prod.json.*")}, QDir::Files);
    }
    QString logText() const { return QString::fromUtf8(readAll(home.filePath(QStringLiteral(".pendrel-vost/logs/pendrel-vost.log")))); }
};

bool isDefault(const AppSettings &settings)
{
    return settings.projects().isEmpty() && !settings.activeProjectName() && !settings.autoStart()
           && settings.startMinimized() && settings.skipPermissions() && settings.welcomedUsers().isEmpty()
           && !settings.formattedAnswers();
}

const QRegularExpression uuidV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void noFileGivesDefaults();
    void writtenBackByteForByte_data();
    void writtenBackByteForByte();
    void changes_data();
    void changes();
    void copyWithKeepsTheRest();
    void projectsToStartAtLaunch_data();
    void projectsToStartAtLaunch();
    void wrongTypesFallBackAndAreSetAside_data();
    void wrongTypesFallBackAndAreSetAside();
    void failedWriteKeepsChangeInMemory();
    void writeNeverTouchesTheOldFile();
    void fullDiskLeavesTheOldFile();
    void ownerOnlyPermissions();
    void fallbackFolder_data();
    void fallbackFolder();
    void autoStartWritesLoginItemAfterSave();
};

void TestSettings::noFileGivesDefaults()
{
    Store store;
    const AppSettings loaded = run(store.manager.load());
    QVERIFY(isDefault(loaded));
    QVERIFY2(uuidV4.match(loaded.installId()).hasMatch(), qPrintable(loaded.installId()));
    QCOMPARE(store.manager.settings(), loaded);
    QVERIFY(!QFileInfo::exists(store.folder));

    // Until the first save the ID is not permanent: the next launch makes another.
    SettingsManager again([&] { return store.folder; }, nullptr, &store.log);
    QVERIFY(run(again.load()).installId() != loaded.installId());

    // The first save makes it permanent.
    QVERIFY(run(store.manager.save()));
    SettingsManager later([&] { return store.folder; }, nullptr, &store.log);
    QCOMPARE(run(later.load()).installId(), loaded.installId());
}

void TestSettings::writtenBackByteForByte_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray id = installId.toUtf8();
    // Keys added later come last, with their defaults for a file without them.
    const QByteArray newKeys = R"("startBotsAtLaunch":false,"runningProjects":[]})";
    QTest::newRow("empty object gives the defaults, compact, null active project")
        << QByteArray("{\"installId\":\"" + id + "\"}")
        << QByteArray(R"({"projects":[],"activeProjectName":null,"autoStart":false,"startMinimized":true,)"
                      R"("skipPermissions":true,"welcomedUsers":[],"installId":")" + id + R"(",)" + newKeys);
    QTest::newRow("any key order is read; written in the fixed order")
        << QByteArray(R"({ "installId": ")" + id + R"(", "welcomedUsers": [3], "skipPermissions": false,
                        "startMinimized": false, "autoStart": true, "activeProjectName": "B",
                        "projects": [ {"telegramUserId": "42", "telegramBotToken": "1:x", "path": "/b", "name": "B"} ] }
                      )")
        << QByteArray(R"({"projects":[{"name":"B","path":"/b","telegramBotToken":"1:x","telegramUserId":"42"}],)"
                      R"("activeProjectName":"B","autoStart":true,"startMinimized":false,"skipPermissions":false,)"
                      R"("welcomedUsers":[3],"installId":")" + id + R"(",)" + newKeys);
    QTest::newRow("welcomed users deduplicated in the order read")
        << QByteArray(R"({"welcomedUsers":[5,7,5,9007199254740993,7],"installId":")" + id + R"("})")
        << QByteArray(R"({"projects":[],"activeProjectName":null,"autoStart":false,"startMinimized":true,)"
                      R"("skipPermissions":true,"welcomedUsers":[5,7,9007199254740993],"installId":")" + id + R"(",)" + newKeys);
    QTest::newRow("unknown keys are dropped, missing project fields are empty")
        << QByteArray(R"({"projects":[{"name":"A","path":"/a","telegramBotToken":null}],"theme":"dark",)"
                      R"("installId":")" + id + R"("})")
        << QByteArray(R"({"projects":[{"name":"A","path":"/a","telegramBotToken":"","telegramUserId":""}],)"
                      R"("activeProjectName":null,"autoStart":false,"startMinimized":true,"skipPermissions":true,)"
                      R"("welcomedUsers":[],"installId":")" + id + R"(",)" + newKeys);
    QTest::newRow("non-ASCII text stays UTF-8, control characters are escaped")
        << QByteArray("{\"projects\":[{\"name\":\"Caf\xc3\xa9 \xf0\x9f\x99\x82\",\"path\":\"C:\\\\x\\ty\"}],"
                      "\"installId\":\"" + id + "\"}")
        << QByteArray("{\"projects\":[{\"name\":\"Caf\xc3\xa9 \xf0\x9f\x99\x82\",\"path\":\"C:\\\\x\\ty\","
                      "\"telegramBotToken\":\"\",\"telegramUserId\":\"\"}],\"activeProjectName\":null,"
                      "\"autoStart\":false,\"startMinimized\":true,\"skipPermissions\":true,\"welcomedUsers\":[],"
                      "\"installId\":\"" + id + "\"," + newKeys);
    QTest::newRow("a name starting with U+FEFF keeps it")
        << QByteArray("{\"projects\":[{\"name\":\"\xEF\xBB\xBF" "A\",\"path\":\"/a\"}],\"installId\":\"" + id + "\"}")
        << QByteArray("{\"projects\":[{\"name\":\"\xEF\xBB\xBF" "A\",\"path\":\"/a\",\"telegramBotToken\":\"\","
                      "\"telegramUserId\":\"\"}],\"activeProjectName\":null,\"autoStart\":false,\"startMinimized\":true,"
                      "\"skipPermissions\":true,\"welcomedUsers\":[],\"installId\":\"" + id + "\"," + newKeys);
    QTest::newRow("older single-project form is converted")
        << QByteArray(R"({"projectPath":"/work/old","autoStart":true,"installId":")" + id + R"("})")
        << QByteArray(R"({"projects":[{"name":"Default","path":"/work/old","telegramBotToken":"","telegramUserId":""}],)"
                      R"("activeProjectName":"Default","autoStart":true,"startMinimized":true,"skipPermissions":true,)"
                      R"("welcomedUsers":[],"installId":")" + id + R"(",)" + newKeys);
    QTest::newRow("older form with an empty folder has no project")
        << QByteArray(R"({"projectPath":"","activeProjectName":"Gone","installId":")" + id + R"("})")
        << QByteArray(R"({"projects":[],"activeProjectName":"Gone","autoStart":false,"startMinimized":true,)"
                      R"("skipPermissions":true,"welcomedUsers":[],"installId":")" + id + R"(",)" + newKeys);
    QTest::newRow("older form with a null folder has no project")
        << QByteArray(R"({"projectPath":null,"installId":")" + id + R"("})")
        << QByteArray(R"({"projects":[],"activeProjectName":null,"autoStart":false,"startMinimized":true,)"
                      R"("skipPermissions":true,"welcomedUsers":[],"installId":")" + id + R"(",)" + newKeys);
    QTest::newRow("formatted answers on: written last")
        << QByteArray(R"({"formattedAnswers":true,"skipPermissions":false,"installId":")" + id + R"("})")
        << QByteArray(R"({"projects":[],"activeProjectName":null,"autoStart":false,"startMinimized":true,)"
                      R"("skipPermissions":false,"welcomedUsers":[],"installId":")" + id + R"(",)"
                      R"("startBotsAtLaunch":false,"runningProjects":[],"formattedAnswers":true})");
    QTest::newRow("formatted answers off: not written, as before there were any")
        << QByteArray(R"({"formattedAnswers":false,"installId":")" + id + R"("})")
        << QByteArray(R"({"projects":[],"activeProjectName":null,"autoStart":false,"startMinimized":true,)"
                      R"("skipPermissions":true,"welcomedUsers":[],"installId":")" + id + R"(",)" + newKeys);
    QTest::newRow("projectPath is ignored when projects exist")
        << QByteArray(R"({"projectPath":"/work/old","projects":[],"installId":")" + id + R"("})")
        << QByteArray(R"({"projects":[],"activeProjectName":null,"autoStart":false,"startMinimized":true,)"
                      R"("skipPermissions":true,"welcomedUsers":[],"installId":")" + id + R"(",)" + newKeys);
}

void TestSettings::writtenBackByteForByte()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);

    Store store;
    store.writeSettings(file);
    run(store.manager.load());
    QCOMPARE(readAll(store.file()), file); // loading never writes
    QVERIFY(run(store.manager.save()));
    QCOMPARE(readAll(store.file()), expected);
    QVERIFY(store.setAsideFiles().isEmpty());
}

void TestSettings::changes_data()
{
    QTest::addColumn<QStringList>("projects"); // names of the projects in the file, in order
    QTest::addColumn<QString>("active");       // "" for null
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("expectedProjects"); // name=path
    QTest::addColumn<QString>("expectedActive");

    QTest::newRow("adding to an empty list makes the project active")
        << QStringList{} << "" << QStringList{"add A"} << QStringList{"A=/A"} << "A";
    QTest::newRow("adding keeps the active project")
        << QStringList{"A", "B"} << "B" << QStringList{"add C"} << QStringList{"A=/A", "B=/B", "C=/C"} << "B";
    QTest::newRow("adding a name in use keeps both entries")
        << QStringList{"A"} << "A" << QStringList{"add A"} << QStringList{"A=/A", "A=/A"} << "A";
    QTest::newRow("update replaces every match in place")
        << QStringList{"A", "B", "A"} << "B" << QStringList{"update A X"} << QStringList{"X=/X", "B=/B", "X=/X"} << "B";
    QTest::newRow("renaming the active project leaves the old name active")
        << QStringList{"A", "B"} << "A" << QStringList{"update A Z"} << QStringList{"Z=/Z", "B=/B"} << "A";
    QTest::newRow("removing the active project makes the first remaining active")
        << QStringList{"A", "B", "C"} << "B" << QStringList{"remove B"} << QStringList{"A=/A", "C=/C"} << "A";
    QTest::newRow("removing another project keeps the active one")
        << QStringList{"A", "B", "C"} << "C" << QStringList{"remove A"} << QStringList{"B=/B", "C=/C"} << "C";
    QTest::newRow("removing removes every entry of the name")
        << QStringList{"A", "B", "A"} << "B" << QStringList{"remove A"} << QStringList{"B=/B"} << "B";
    QTest::newRow("removing the last project leaves no active project")
        << QStringList{"A"} << "A" << QStringList{"remove A"} << QStringList{} << "";
    QTest::newRow("removing an unknown name changes nothing")
        << QStringList{"A"} << "A" << QStringList{"remove Q"} << QStringList{"A=/A"} << "A";
}

void TestSettings::changes()
{
    QFETCH(QStringList, projects);
    QFETCH(QString, active);
    QFETCH(QStringList, operations);
    QFETCH(QStringList, expectedProjects);
    QFETCH(QString, expectedActive);

    const auto project = [](const QString &name) {
        return ProjectConfig{name, QLatin1Char('/') + name, QStringLiteral("1:tok"), QStringLiteral("7")};
    };
    Store store;
    QList<ProjectConfig> initial;
    for (const QString &name : projects)
        initial << project(name);
    // Formatted answers on: no change of the projects may lose the flag.
    const AppSettings start(initial, active.isEmpty() ? std::nullopt : std::optional<QString>(active), false, true,
                            true, {}, installId, false, {}, true);
    store.writeSettings(QByteArray::fromStdString(start.toJson().dump()));
    QCOMPARE(run(store.manager.load()), start);

    for (const QString &operation : operations) {
        const QStringList words = operation.split(QLatin1Char(' '));
        bool saved = false;
        if (words[0] == QLatin1String("add"))
            saved = run(store.manager.addProject(project(words[1])));
        else if (words[0] == QLatin1String("update"))
            saved = run(store.manager.updateProject(words[1], project(words[2])));
        else
            saved = run(store.manager.removeProject(words[1]));
        QVERIFY(saved);
    }

    QStringList actual;
    for (const ProjectConfig &p : store.manager.settings().projects())
        actual << p.name + QLatin1Char('=') + p.path;
    QCOMPARE(actual, expectedProjects);
    QCOMPARE(store.manager.settings().activeProjectName().value_or(QString()), expectedActive);
    QVERIFY(store.manager.settings().formattedAnswers());

    // What is on disk is what is in memory.
    SettingsManager reread([&] { return store.folder; }, nullptr, &store.log);
    QCOMPARE(run(reread.load()), store.manager.settings());
    if (expectedActive.isEmpty())
        QVERIFY(readAll(store.file()).contains("\"activeProjectName\":null"));
}

void TestSettings::copyWithKeepsTheRest()
{
    const AppSettings original({ProjectConfig{"A", "/a", "", ""}}, QStringLiteral("A"), false, false, true, {5, 7},
                               installId);
    const AppSettings changed = original.copyWith({.autoStart = true});
    QCOMPARE(changed.autoStart(), true);
    QCOMPARE(changed.projects(), original.projects());
    QCOMPARE(changed.activeProjectName(), original.activeProjectName());
    QCOMPARE(changed.startMinimized(), false);
    QCOMPARE(changed.skipPermissions(), true);
    QCOMPARE(changed.welcomedUsers(), (QList<qint64>{5, 7}));
    QCOMPARE(changed.installId(), installId);
    QCOMPARE(original.autoStart(), false); // the old record is untouched

    const AppSettings all = original.copyWith({.projects = QList<ProjectConfig>{}, .activeProjectName = QStringLiteral("B"),
                                               .autoStart = true, .skipPermissions = false});
    QVERIFY(all.projects().isEmpty());
    QCOMPARE(all.activeProjectName(), std::optional<QString>(QStringLiteral("B")));
    QCOMPARE(all.skipPermissions(), false);
    QCOMPARE(all.installId(), installId);
}

void TestSettings::projectsToStartAtLaunch_data()
{
    QTest::addColumn<bool>("startBotsAtLaunch");
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("off: none, whatever was running") << false << QStringList{"A", "C"} << QStringList{};
    QTest::newRow("on: those left running, in the order of the projects")
        << true << QStringList{"C", "A"} << QStringList{"A", "C"};
    QTest::newRow("on: a name no project has is not started") << true << QStringList{"Gone", "B"} << QStringList{"B"};
    QTest::newRow("on, nothing was running") << true << QStringList{} << QStringList{};
}

void TestSettings::projectsToStartAtLaunch()
{
    QFETCH(bool, startBotsAtLaunch);
    QFETCH(QStringList, running);
    QFETCH(QStringList, expected);

    QList<ProjectConfig> projects;
    for (const char *name : {"A", "B", "C"})
        projects << ProjectConfig{QString::fromLatin1(name), QStringLiteral("/p"), QString(), QString()};
    const AppSettings settings(projects, std::nullopt, false, true, true, {}, installId, startBotsAtLaunch, running);
    QCOMPARE(settings.projectsToStartAtLaunch(), expected);
}

void TestSettings::wrongTypesFallBackAndAreSetAside_data()
{
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("autoStart is a string") << QByteArray(R"({"autoStart":"yes"})");
    QTest::newRow("skipPermissions is a number") << QByteArray(R"({"skipPermissions":1})");
    QTest::newRow("formattedAnswers is a string") << QByteArray(R"({"formattedAnswers":"on"})");
    QTest::newRow("projects is an object") << QByteArray(R"({"projects":{"name":"A"}})");
    QTest::newRow("a project entry is not an object") << QByteArray(R"({"projects":[{"name":"A"},"B"]})");
    QTest::newRow("a project field is not a string") << QByteArray(R"({"projects":[{"name":"A","telegramUserId":42}]})");
    QTest::newRow("a welcomed user is text") << QByteArray(R"({"welcomedUsers":[1,"2"]})");
    QTest::newRow("a welcomed user is a fraction") << QByteArray(R"({"welcomedUsers":[1.5]})");
    QTest::newRow("activeProjectName is a number") << QByteArray(R"({"activeProjectName":3})");
    QTest::newRow("installId is a number") << QByteArray(R"({"installId":3})");
    QTest::newRow("projectPath of the older form is a list") << QByteArray(R"({"projectPath":["/a"]})");
    QTest::newRow("top level is a list") << QByteArray(R"([{"projects":[]}])");
    QTest::newRow("not JSON") << QByteArray(R"({"projects":[)");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not UTF-8") << QByteArray("{\"projects\":[{\"name\":\"\xff\xfe\"}]}");
}

void TestSettings::wrongTypesFallBackAndAreSetAside()
{
    QFETCH(QByteArray, file);

    Store store;
    store.writeSettings(file);
    QVERIFY(isDefault(run(store.manager.load())));
    QCOMPARE(readAll(store.file()), file); // left as it is by the load

    QVERIFY(run(store.manager.addProject(ProjectConfig{"New", "/new", "", ""})));

    // The unreadable file is kept beside the new one, and the log says where.
    const QStringList aside = store.setAsideFiles();
    QCOMPARE(aside.size(), 1);
    const QString asidePath = store.folder + QLatin1Char('/') + aside.first();
    QCOMPARE(readAll(asidePath), file);
    // It may hold tokens: closed to others, whatever mode the file had.
    QCOMPARE(TestHome::modeOf(asidePath), 0600);
    QCOMPARE(store.logText().count(QStringLiteral("Settings file")), 1);
    QVERIFY2(store.logText().contains(QStringLiteral("WARN  App          Settings file could not be read; kept it as ") + asidePath),
             qPrintable(store.logText()));
    QCOMPARE(run(SettingsManager([&] { return store.folder; }, nullptr, &store.log).load()).projects().size(), 1);

    // Only the save right after the failed load moves a file away.
    QVERIFY(run(store.manager.addProject(ProjectConfig{"Next", "/next", "", ""})));
    QCOMPARE(store.setAsideFiles().size(), 1);
    QCOMPARE(store.logText().count(QStringLiteral("Settings file")), 1);
}

void TestSettings::failedWriteKeepsChangeInMemory()
{
    Store store;
    // Tests run as root, where permissions do not stop a write: a file standing
    // where a parent folder should be does.
    store.home.writeFile(QStringLiteral("support"), "in the way");
    run(store.manager.load());

    QCOMPARE(run(store.manager.addProject(ProjectConfig{"A", "/a", "1:t", "9"})), false);
    QCOMPARE(store.manager.settings().projects().size(), 1);
    QCOMPARE(store.manager.settings().activeProjectName(), std::optional<QString>(QStringLiteral("A")));
    QCOMPARE(run(store.manager.updateSkipPermissions(false)), false);
    QCOMPARE(store.manager.settings().skipPermissions(), false);
    QCOMPARE(store.manager.settings().projects().size(), 1); // built on the earlier, unsaved change
    QCOMPARE(run(store.manager.removeProject(QStringLiteral("A"))), false);
    QVERIFY(store.manager.settings().projects().isEmpty());
    QVERIFY(!QFileInfo(store.file()).exists());
}

void TestSettings::writeNeverTouchesTheOldFile()
{
    Store store;
    run(store.manager.load());
    QVERIFY(run(store.manager.addProject(ProjectConfig{"A", "/a", "1:t", "9"})));
    const QByteArray before = readAll(store.file());
    // A second name for the same file: writing in place would show through it.
    const QString link = store.home.filePath(QStringLiteral("link.json"));
    QVERIFY(::link(QFile::encodeName(store.file()).constData(), QFile::encodeName(link).constData()) == 0);

    QVERIFY(run(store.manager.addProject(ProjectConfig{"B", "/b", "2:t", "8"})));

    QCOMPARE(readAll(link), before);
    QVERIFY(readAll(store.file()).contains("\"name\":\"B\""));
    QCOMPARE(QDir(store.folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.prod.json")});
}

void TestSettings::fullDiskLeavesTheOldFile()
{
    Store store;
    run(store.manager.load());
    QVERIFY(run(store.manager.addProject(ProjectConfig{"A", "/a", "1:t", "9"})));
    const QByteArray before = readAll(store.file());

    // A file size limit makes writes past it fail the way a full disk does.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit small = oldLimit;
    small.rlim_cur = rlim_t(before.size() + 20);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = run(store.manager.addProject(ProjectConfig{"B", "/b", QString(200, QLatin1Char('t')), "8"}));
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(saved, false);
    QCOMPARE(readAll(store.file()), before);
    QCOMPARE(QDir(store.folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("settings.prod.json")});
    QCOMPARE(store.manager.settings().projects().size(), 2);
}

void TestSettings::ownerOnlyPermissions()
{
    Store store;
    run(store.manager.load());
    QVERIFY(run(store.manager.save()));
    // Both folders made for the file are closed to others; the home was there already.
    QCOMPARE(TestHome::modeOf(store.folder), 0700);
    QCOMPARE(TestHome::modeOf(store.home.filePath(QStringLiteral("support"))), 0700);
    QCOMPARE(TestHome::modeOf(store.file()), 0600);

    // A file left readable by others is closed again by the next save.
    QVERIFY(QFile::setPermissions(store.file(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QCOMPARE(TestHome::modeOf(store.file()), 0644);
    QVERIFY(run(store.manager.updateSkipPermissions(false)));
    QCOMPARE(TestHome::modeOf(store.file()), 0600);
}

void TestSettings::fallbackFolder_data()
{
    QTest::addColumn<bool>("setHome");
    QTest::addColumn<bool>("setUserProfile");
    QTest::addColumn<QString>("expectedBase");

    QTest::newRow("home folder") << true << true << "home";
    QTest::newRow("USERPROFILE without HOME") << false << true << "profile";
    QTest::newRow("/tmp without either") << false << false << "/tmp";
}

void TestSettings::fallbackFolder()
{
    QFETCH(bool, setHome);
    QFETCH(bool, setUserProfile);
    QFETCH(QString, expectedBase);

    Store store;
    const QString profile = store.home.filePath(QStringLiteral("profile"));
    if (!setHome)
        qunsetenv("HOME");
    if (setUserProfile)
        qputenv("USERPROFILE", profile.toUtf8());
    SettingsManager manager([] { return QString(); }, nullptr, &store.log);

    const QString base = expectedBase == QLatin1String("home")      ? store.home.path()
                         : expectedBase == QLatin1String("profile") ? profile
                                                                    : expectedBase;
    QCOMPARE(manager._settingsFilePath(), base + QStringLiteral("/.pendrel_vost/settings.prod.json"));
    if (expectedBase != QLatin1String("/tmp")) {
        QVERIFY(run(manager.save()));
        QVERIFY(QFileInfo::exists(base + QStringLiteral("/.pendrel_vost/settings.prod.json")));
        QCOMPARE(TestHome::modeOf(base + QStringLiteral("/.pendrel_vost")), 0700);
    }

    // Worked out on every load and save: the support folder is used again once it is there.
    QVERIFY(SettingsManager::applicationSupportFolder().endsWith(QStringLiteral("/Pendrel Vost")));
}

void TestSettings::autoStartWritesLoginItemAfterSave()
{
    Store store;
    run(store.manager.load());
    const QString item = AutostartEntry::path();
    QVERIFY(item.startsWith(store.home.path()));

    QVERIFY(run(store.manager.updateAutoStart(true)));
    QVERIFY(store.manager.settings().autoStart());
    QVERIFY(QFileInfo::exists(item));
    QVERIFY(run(store.manager.updateAutoStart(false)));
    QVERIFY(!QFileInfo::exists(item));

    // A failed save leaves the login item alone, though the setting changed in memory.
    QVERIFY(QDir(store.home.filePath(QStringLiteral("support"))).removeRecursively());
    store.home.writeFile(QStringLiteral("support"), "in the way");
    QCOMPARE(run(store.manager.updateAutoStart(true)), false);
    QVERIFY(store.manager.settings().autoStart());
    QVERIFY(!QFileInfo::exists(item));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
