#include "support/AsyncTest.h"
#include "support/TestHome.h"
#include "claude/ClaudeLocator.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The search runs over the real list of places; places outside the home folder
// (/usr/local/bin, /opt/homebrew, /usr/local/n) are moved under a temporary root
// and the login shells are small /bin/sh scripts that answer like `which claude`.
class TestClaudeDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void searchOrder_data();
    void searchOrder();
    void foundOnceAndShared();
    void lookedForAgainWhenGoneOrAsked();
    void stopEndsTheShellOfARunningSearch();
    void homeDir_data();
    void homeDir();
    void placesWithoutHome();
    void buildEnv_data();
    void buildEnv();

private:
    // "~/x" lies in the home folder, "/x" under the temporary root.
    static QString place(const QString &pattern, const QString &root, const QString &home)
    {
        if (pattern.startsWith(QLatin1String("~/")))
            return home + pattern.mid(1);
        return root + pattern;
    }
};

void TestClaudeDiscovery::searchOrder_data()
{
    QTest::addColumn<QStringList>("shells"); // script bodies; "" = the shell does not exist
    QTest::addColumn<QStringList>("files");  // places holding a claude
    QTest::addColumn<QString>("expected");   // "" = not found
    QTest::addColumn<int>("shellsAsked");

    const QString npm = QStringLiteral("~/.npm-global/bin/claude");
    QTest::newRow("zsh answers an existing file: nothing else is tried")
        << QStringList{"echo @ROOT@/shell-found/claude", "echo @ROOT@/other/claude"}
        << QStringList{"/shell-found/claude", "/other/claude", "/usr/local/bin/claude"}
        << "/shell-found/claude" << 1;
    QTest::newRow("zsh answer with white space around it is trimmed")
        << QStringList{"printf '  @ROOT@/shell-found/claude \\n\\n'", ""}
        << QStringList{"/shell-found/claude"} << "/shell-found/claude" << 1;
    QTest::newRow("zsh prints a greeting first: bash is asked")
        << QStringList{"echo 'Welcome back!'; echo @ROOT@/zsh/claude", "echo @ROOT@/bash/claude"}
        << QStringList{"/zsh/claude", "/bash/claude"} << "/bash/claude" << 2;
    QTest::newRow("shell answer is a folder: rejected")
        << QStringList{"echo @ROOT@/usr/local/bin", ""} << QStringList{"/usr/local/bin/claude"}
        << "/usr/local/bin/claude" << 1;
    QTest::newRow("shell answer is a missing file: rejected")
        << QStringList{"echo @ROOT@/gone/claude", ""} << QStringList{npm} << npm << 1;
    QTest::newRow("shell fails with a valid answer: rejected")
        << QStringList{"echo @ROOT@/zsh/claude; exit 1", ""} << QStringList{"/zsh/claude", npm} << npm << 1;
    QTest::newRow("shell sees HOME as the home folder")
        << QStringList{"echo \"$HOME/bin/claude\"", ""} << QStringList{"~/bin/claude", npm} << "~/bin/claude" << 1;
    QTest::newRow("missing shells are skipped")
        << QStringList{"", ""} << QStringList{"/usr/local/bin/claude"} << "/usr/local/bin/claude" << 0;
    QTest::newRow("no shell finds it, /opt/homebrew/bin/claude exists")
        << QStringList{"exit 1", "echo"} << QStringList{"/opt/homebrew/bin/claude", npm}
        << "/opt/homebrew/bin/claude" << 2;
    QTest::newRow("/usr/local/bin comes before /opt/homebrew")
        << QStringList{} << QStringList{"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}
        << "/usr/local/bin/claude" << 0;
    QTest::newRow("npm-global before the version folders")
        << QStringList{} << QStringList{"~/.nvm/versions/node/v22.11.0/bin/claude", npm} << npm << 0;
    QTest::newRow("nvm: newest version lacking the tool is passed over")
        << QStringList{}
        << QStringList{"~/.nvm/versions/node/v18.20.4/bin/claude", "~/.nvm/versions/node/v20.18.1/bin/claude",
                       "~/.nvm/versions/node/v22.11.0/lib/x"}
        << "~/.nvm/versions/node/v20.18.1/bin/claude" << 0;
    QTest::newRow("nvm: plain text order puts v9.11.2 before v20.18.1")
        << QStringList{}
        << QStringList{"~/.nvm/versions/node/v9.11.2/bin/claude", "~/.nvm/versions/node/v20.18.1/bin/claude"}
        << "~/.nvm/versions/node/v9.11.2/bin/claude" << 0;
    QTest::newRow("fnm inner path")
        << QStringList{} << QStringList{"~/.fnm/node-versions/v20.1.0/installation/bin/claude"}
        << "~/.fnm/node-versions/v20.1.0/installation/bin/claude" << 0;
    QTest::newRow("nvm before fnm before n")
        << QStringList{}
        << QStringList{"/usr/local/n/versions/node/22.0.0/bin/claude",
                       "~/.fnm/node-versions/v22.0.0/installation/bin/claude", "~/.nvm/versions/node/v1.0.0/bin/claude"}
        << "~/.nvm/versions/node/v1.0.0/bin/claude" << 0;
    QTest::newRow("n versions") << QStringList{} << QStringList{"/usr/local/n/versions/node/22.0.0/bin/claude"}
                                << "/usr/local/n/versions/node/22.0.0/bin/claude" << 0;
    QTest::newRow("volta last") << QStringList{} << QStringList{"~/.volta/bin/claude"} << "~/.volta/bin/claude" << 0;
    QTest::newRow("nothing anywhere") << QStringList{"echo nothing", ""} << QStringList{} << "" << 1;
}

void TestClaudeDiscovery::searchOrder()
{
    QFETCH(QStringList, shells);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QFETCH(int, shellsAsked);

    TestHome home;
    QTemporaryDir rootDir;
    const QString root = rootDir.path();

    QStringList shellPaths;
    for (int i = 0; i < shells.size(); ++i) {
        const QString path = root + QStringLiteral("/shells/sh%1").arg(i);
        if (shells[i].isEmpty()) {
            shellPaths << path; // never created
            continue;
        }
        QString body = shells[i];
        body.replace(QLatin1String("@ROOT@"), root);
        const QString script = QStringLiteral("#!/bin/sh\ntouch '%1/asked-%2'\n%3\n").arg(root).arg(i).arg(body);
        home.writeFile(path, script.toUtf8());
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
        shellPaths << path;
    }
    for (const QString &file : std::as_const(files))
        home.writeFile(place(file, root, home.path()), "#!/bin/sh\n");

    ClaudeLocator locator([root, shellPaths](const QString &homePath) {
        ClaudeSearchPlaces places = ClaudeSearchPlaces::standard(homePath);
        const auto rebase = [&](QString path) {
            return path.startsWith(homePath + QLatin1Char('/')) ? path : root + path;
        };
        places.shells = shellPaths;
        for (QString &path : places.fixedPaths)
            path = rebase(path);
        for (QString &path : places.lastPaths)
            path = rebase(path);
        for (auto &versionRoot : places.versionRoots)
            versionRoot.folder = rebase(versionRoot.folder);
        return places;
    });
    const auto outcome = AsyncTest::settle(locator.checkInstalled());
    QVERIFY(outcome.succeeded());
    const ClaudeInstallCheck check = *outcome.value;
    if (expected.isEmpty()) {
        QVERIFY(!check.installed);
        QVERIFY(!check.path);
        QCOMPARE(check.error.value_or(QString()),
                 QStringLiteral("Exception: Claude CLI not found. Install with: npm install -g @anthropic-ai/claude-code"));
    } else {
        QVERIFY2(check.installed, qPrintable(check.error.value_or(QString())));
        QCOMPARE(check.path.value_or(QString()), place(expected, root, home.path()));
        QVERIFY(!check.error);
    }
    QCOMPARE(QDir(root).entryList({QStringLiteral("asked-*")}, QDir::Files).size(), shellsAsked);
}

// A login shell that answers with path, and leaves a mark each time it is asked.
QString countingShell(const TestHome &home, const QString &path)
{
    const QString shell = home.writeFile(QStringLiteral("shell/sh"), QStringLiteral("#!/bin/sh\necho x >> '%1'\necho '%2'\n")
                                                                         .arg(home.filePath(QStringLiteral("shell/asked")), path)
                                                                         .toUtf8());
    QFile::setPermissions(shell, QFile::permissions(shell) | QFile::ExeOwner);
    return shell;
}

int timesAsked(const TestHome &home)
{
    QFile file(home.filePath(QStringLiteral("shell/asked")));
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

void TestClaudeDiscovery::foundOnceAndShared()
{
    // Asking the login shells costs most of a second: the application asks
    // them once, however many bots start and chats begin, also at the same time.
    TestHome home;
    const QString claude = home.writeFile(QStringLiteral("tools/claude"), "#!/bin/sh\n");
    const QString shell = countingShell(home, claude);
    ClaudeLocator locator([shell](const QString &homePath) {
        ClaudeSearchPlaces places = TestHome::searchPlaces(homePath);
        places.shells = {shell};
        return places;
    });
    auto first = AsyncTest::start(locator.findClaudePath());
    auto second = AsyncTest::start(locator.findClaudePath());
    QVERIFY(AsyncTest::waitFor(first) && AsyncTest::waitFor(second));
    QCOMPARE(first->value.value_or(QString()), claude);
    QCOMPARE(second->value.value_or(QString()), claude);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(AsyncTest::settle(locator.checkInstalled()).value->path.value_or(QString()), claude);
    QCOMPARE(timesAsked(home), 1);
    QCOMPARE(locator.searchCount(), 1);
}

void TestClaudeDiscovery::lookedForAgainWhenGoneOrAsked()
{
    TestHome home;
    const QString first = home.writeFile(QStringLiteral(".npm-global/bin/claude"), "#!/bin/sh\n");
    const std::shared_ptr<ClaudeLocator> locator = TestHome::claudeLocator();
    QCOMPARE(AsyncTest::settle(locator->findClaudePath()).value.value_or(QString()), first);

    // Moved: the next run finds it where it is now.
    QVERIFY(QFile::remove(first));
    const QString volta = home.writeFile(QStringLiteral(".volta/bin/claude"), "#!/bin/sh\n");
    QCOMPARE(AsyncTest::settle(locator->findClaudePath()).value.value_or(QString()), volta);
    QCOMPARE(locator->searchCount(), 2);

    // Installed somewhere earlier in the list: found when the user checks again.
    const QString npm = home.writeFile(QStringLiteral(".npm-global/bin/claude"), "#!/bin/sh\n");
    QCOMPARE(AsyncTest::settle(locator->findClaudePath()).value.value_or(QString()), volta);
    QCOMPARE(AsyncTest::settle(locator->checkAgain()).value->path.value_or(QString()), npm);
    QCOMPARE(locator->searchCount(), 3);

    // Gone altogether: not found, and looked for again next time.
    QVERIFY(QFile::remove(npm) && QFile::remove(volta));
    const auto missing = AsyncTest::settle(locator->checkInstalled());
    QVERIFY(!missing.value->installed);
    QCOMPARE(missing.value->error.value_or(QString()), QStringLiteral("Exception: ") + ClaudeLocator::notFoundMessage);
}

void TestClaudeDiscovery::stopEndsTheShellOfARunningSearch()
{
    // A login shell whose start-up files take their time, as the program quits.
    TestHome home;
    home.writeFile(QStringLiteral(".npm-global/bin/claude"), "#!/bin/sh\n");
    const QString pidFile = home.filePath(QStringLiteral("shell-pid"));
    const QString shell = home.writeSlowShell(QStringLiteral("shell/sh"), pidFile);
    ClaudeLocator locator([shell](const QString &homePath) {
        ClaudeSearchPlaces places = TestHome::searchPlaces(homePath);
        places.shells = {shell, shell};
        return places;
    });
    auto check = AsyncTest::start(locator.checkInstalled());
    QTRY_VERIFY(QFileInfo(pidFile).size() > 0);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(AsyncTest::succeeds(locator.stop(), 3000));
    QVERIFY(elapsed.elapsed() < 3000);
    // The search is over, found nothing and asked no further shell; it
    // tells nothing about claude.
    QVERIFY(check->finished);
    QVERIFY(!check->value->installed);
    QVERIFY(!locator.lastFound());
    QCOMPARE(::kill(pid, 0), -1);
    QTest::qWait(100);
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll().count('\n'), 1);
    QVERIFY(AsyncTest::succeeds(locator.stop()));
    // A later search looks again.
    QVERIFY(QFile::remove(shell));
    QVERIFY(AsyncTest::settle(locator.checkInstalled()).value->installed);
}

void TestClaudeDiscovery::homeDir_data()
{
    QTest::addColumn<QVariant>("home");
    QTest::addColumn<QVariant>("userProfile");
    QTest::addColumn<QString>("expected");

    QTest::newRow("HOME wins") << QVariant("/home/a") << QVariant("C:/Users/a") << "/home/a";
    QTest::newRow("USERPROFILE when HOME is unset") << QVariant() << QVariant("C:/Users/a") << "C:/Users/a";
    QTest::newRow("neither set") << QVariant() << QVariant() << "";
    QTest::newRow("HOME set but empty") << QVariant("") << QVariant("C:/Users/a") << "";
}

void TestClaudeDiscovery::homeDir()
{
    QFETCH(QVariant, home);
    QFETCH(QVariant, userProfile);
    QFETCH(QString, expected);

    TestHome restoresEnvironment;
    const auto set = [](const char *name, const QVariant &value) {
        if (value.isValid())
            qputenv(name, value.toString().toUtf8());
        else
            qunsetenv(name);
    };
    set("HOME", home);
    set("USERPROFILE", userProfile);
    QCOMPARE(ClaudeLocator::_homeDir(), expected);
    qunsetenv("USERPROFILE");
}

void TestClaudeDiscovery::placesWithoutHome()
{
    TestHome restoresEnvironment;
    qunsetenv("HOME");
    qunsetenv("USERPROFILE");
    const QString home = ClaudeLocator::_homeDir();
    QCOMPARE(home, QString());
    const ClaudeSearchPlaces places = ClaudeSearchPlaces::standard(home);
    QVERIFY(places.fixedPaths.contains(QStringLiteral("/.npm-global/bin/claude")));
    QCOMPARE(places.versionRoots.at(0).folder, QStringLiteral("/.nvm/versions/node"));
    QCOMPARE(places.versionRoots.at(1).folder, QStringLiteral("/.fnm/node-versions"));
    QCOMPARE(places.lastPaths, QStringList{QStringLiteral("/.volta/bin/claude")});
    QCOMPARE(places.shells, (QStringList{QStringLiteral("/bin/zsh"), QStringLiteral("/bin/bash")}));
    QCOMPARE(places.fixedPaths.mid(0, 3),
             (QStringList{QStringLiteral("/usr/local/bin/claude"), QStringLiteral("/opt/homebrew/bin/claude"),
                          QStringLiteral("/.npm-global/bin/claude")}));
}

void TestClaudeDiscovery::buildEnv_data()
{
    QTest::addColumn<QString>("claudePath");
    QTest::addColumn<QVariant>("appPath");
    QTest::addColumn<QString>("expectedPath");

    QTest::newRow("tool folder first") << "/Users/me/.nvm/versions/node/v20.18.1/bin/claude" << QVariant("/usr/bin:/bin")
                                       << "/Users/me/.nvm/versions/node/v20.18.1/bin:/usr/bin:/bin";
    QTest::newRow("application without PATH") << "/opt/homebrew/bin/claude" << QVariant() << "/opt/homebrew/bin:";
}

void TestClaudeDiscovery::buildEnv()
{
    QFETCH(QString, claudePath);
    QFETCH(QVariant, appPath);
    QFETCH(QString, expectedPath);

    const QByteArray savedPath = qgetenv("PATH");
    if (appPath.isValid())
        qputenv("PATH", appPath.toString().toUtf8());
    else
        qunsetenv("PATH");
    qputenv("PV_TEST_KEPT", "kept");
    qputenv("FORCE_COLOR", "1");
    const QProcessEnvironment env = ClaudeLocator::_buildEnv(claudePath);
    qputenv("PATH", savedPath);
    qunsetenv("PV_TEST_KEPT");
    qunsetenv("FORCE_COLOR");

    QCOMPARE(env.value(QStringLiteral("PATH")), expectedPath);
    QCOMPARE(env.value(QStringLiteral("FORCE_COLOR")), QStringLiteral("0"));
    QCOMPARE(env.value(QStringLiteral("PV_TEST_KEPT")), QStringLiteral("kept"));
}

QTEST_GUILESS_MAIN(TestClaudeDiscovery)
#include "tst_claudediscovery.moc"
