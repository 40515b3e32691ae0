#include "settings/AutostartEntry.h"
#include "settings/LaunchAgent.h"
#include "settings/LoginItem.h"
#include "settings/LoginItemFile.h"
#include "support/AsyncTest.h"
#include "support/TestHome.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray plistFor(const QByteArray &escapedPath)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "    <key>Label</key>\n"
           "    <string>com.trayvane.autostart</string>\n"
           "    <key>ProgramArguments</key>\n"
           "    <array>\n"
           "        <string>"
           + escapedPath
           + "</string>\n"
             "    </array>\n"
             "    <key>RunAtLoad</key>\n"
             "    <true/>\n"
             "    <key>KeepAlive</key>\n"
             "    <false/>\n"
             "</dict>\n"
             "</plist>\n";
}

} // namespace

class TestLoginItem : public QObject
{
    Q_OBJECT

private slots:
    void launchAgentContent_data();
    void launchAgentContent();
    void launchAgentPath();
    void autostartContent_data();
    void autostartContent();
    void autostartEntryLooksLikeTheLauncher();
    void writesAndRemoves_data();
    void writesAndRemoves();
    void failuresAreSwallowed();
    void platformItemRunsTheExecutable();
};

void TestLoginItem::launchAgentContent_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain path")
        << "/Applications/Pendrel Vost.app/Contents/MacOS/Pendrel Vost"
        << plistFor("/Applications/Pendrel Vost.app/Contents/MacOS/Pendrel Vost");
    QTest::newRow("XML special characters are escaped")
        << "/Users/a&b/<dev>/Pendrel Vost" << plistFor("/Users/a&amp;b/&lt;dev&gt;/Pendrel Vost");
    QTest::newRow("an escape-like text is escaped again")
        << "/Users/x/&amp;/app" << plistFor("/Users/x/&amp;amp;/app");
    QTest::newRow("quotes need no escape in text") << "/Users/o'neil/\"q\"/app" << plistFor("/Users/o'neil/\"q\"/app");
    QTest::newRow("non-ASCII is UTF-8") << "/Users/zoë/应用" << plistFor("/Users/zo\xc3\xab/\xe5\xba\x94\xe7\x94\xa8");
}

void TestLoginItem::launchAgentContent()
{
    QFETCH(QString, executable);
    QFETCH(QByteArray, expected);
    QCOMPARE(LaunchAgent::plist(executable), expected);
}

void TestLoginItem::launchAgentPath()
{
    TestHome home;
    QCOMPARE(LaunchAgent::path(), home.path() + QStringLiteral("/Library/LaunchAgents/com.trayvane.autostart.plist"));
    // Without HOME the agent would go to the root of the disk (where writing normally fails).
    qunsetenv("HOME");
    QCOMPARE(LaunchAgent::path(), QStringLiteral("/Library/LaunchAgents/com.trayvane.autostart.plist"));
}

void TestLoginItem::autostartContent_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QByteArray>("exec"); // the Exec line as it must appear in the file

    QTest::newRow("plain path") << "/opt/pendrel/Pendrel_Vost" << QByteArray(R"(Exec="/opt/pendrel/Pendrel_Vost")");
    QTest::newRow("blanks stay inside the quotes") << "/home/u/My Apps/Pendrel Vost"
                                                   << QByteArray(R"(Exec="/home/u/My Apps/Pendrel Vost")");
    QTest::newRow("double quote, backtick and dollar are escaped for the quotes, then the backslash for the string")
        << "/home/u/a\"b`c$d/app" << QByteArray("Exec=\"/home/u/a\\\\\"b\\\\`c\\\\$d/app\"");
    QTest::newRow("a backslash becomes four") << "/home/u/back\\slash/app"
                                             << QByteArray("Exec=\"/home/u/back\\\\\\\\slash/app\"");
    QTest::newRow("percent is doubled so it is no field code") << "/home/u/100%/app"
                                                               << QByteArray(R"(Exec="/home/u/100%%/app")");
    QTest::newRow("a line break cannot end the entry") << "/home/u/two\nlines/app"
                                                        << QByteArray(R"(Exec="/home/u/two\nlines/app")");
    QTest::newRow("shell characters are harmless inside the quotes") << "/home/u/x;rm -rf ~|y&z/app"
                                                                      << QByteArray(R"(Exec="/home/u/x;rm -rf ~|y&z/app")");
}

void TestLoginItem::autostartContent()
{
    QFETCH(QString, executable);
    QFETCH(QByteArray, exec);
    QCOMPARE(AutostartEntry::desktopEntry(executable), "[Desktop Entry]\n"
                                                       "Type=Application\n"
                                                       "Name=Pendrel Vost\n"
                                                       "Icon=com.trayvane.PendrelVost\n"
                                                           + exec
                                                           + "\n"
                                                             "Terminal=false\n"
                                                             "X-GNOME-Autostart-enabled=true\n");
}

void TestLoginItem::autostartEntryLooksLikeTheLauncher()
{
#ifdef PV_DESKTOP_ENTRY
    // The desktop entry that the build installs for the launcher.
    const QList<QByteArray> launcher = readAll(QStringLiteral(PV_DESKTOP_ENTRY)).split('\n');
    const QList<QByteArray> autostart = AutostartEntry::desktopEntry(QStringLiteral("/usr/bin/Pendrel_Vost")).split('\n');
    for (const QByteArray key : {QByteArray("Name="), QByteArray("Icon=")}) {
        const auto line = [&key](const QList<QByteArray> &lines) {
            const auto found = std::find_if(lines.begin(), lines.end(),
                                            [&key](const QByteArray &l) { return l.startsWith(key); });
            return found == lines.end() ? QByteArray() : *found;
        };
        QVERIFY2(!line(launcher).isEmpty(), key.constData());
        QCOMPARE(line(autostart), line(launcher));
    }
#else
    QSKIP("the build installs no desktop entry on this platform");
#endif
}

void TestLoginItem::writesAndRemoves_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("relativePath");

    QTest::newRow("macOS launch agent") << "mac" << "Library/LaunchAgents/com.trayvane.autostart.plist";
    QTest::newRow("Linux autostart entry") << "linux" << ".config/autostart/pendrel-vost.desktop";
}

void TestLoginItem::writesAndRemoves()
{
    QFETCH(QString, kind);
    QFETCH(QString, relativePath);

    TestHome home;
    const QString executable = QStringLiteral("/opt/pv/Pendrel_Vost");
    std::unique_ptr<LoginItemFile> item =
        kind == QLatin1String("mac") ? LaunchAgent::create(executable) : AutostartEntry::create(executable);
    const QByteArray expected =
        kind == QLatin1String("mac") ? LaunchAgent::plist(executable) : AutostartEntry::desktopEntry(executable);
    const QString file = home.filePath(relativePath);

    // Switching off with no file does nothing.
    QVERIFY(AsyncTest::succeeds(item->update(false)));
    QVERIFY(!QFileInfo::exists(file));

    // Switching on creates the folders and the file; twice gives the same file.
    QVERIFY(AsyncTest::succeeds(item->update(true)));
    QCOMPARE(readAll(file), expected);
    home.writeFile(relativePath, "stale content that is longer than nothing at all, and longer still");
    QVERIFY(AsyncTest::succeeds(item->update(true)));
    QCOMPARE(readAll(file), expected);

    QVERIFY(AsyncTest::succeeds(item->update(false)));
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(QFileInfo(file).dir().exists()); // only the file goes
}

void TestLoginItem::failuresAreSwallowed()
{
    TestHome home;
    // A regular file where the folder should be: neither writing nor deleting can work.
    home.writeFile(QStringLiteral("Library"), "in the way");
    std::unique_ptr<LoginItemFile> item = LaunchAgent::create(QStringLiteral("/opt/pv/app"));
    QVERIFY(AsyncTest::succeeds(item->update(true)));
    QVERIFY(AsyncTest::succeeds(item->update(false)));
    QCOMPARE(readAll(home.filePath(QStringLiteral("Library"))), QByteArray("in the way"));

    // The path follows HOME at the time of the change.
    LoginItemFile followsHome(&LaunchAgent::path, "x");
    TestHome other;
    QCOMPARE(followsHome.path(), other.path() + QStringLiteral("/Library/LaunchAgents/com.trayvane.autostart.plist"));
}

void TestLoginItem::platformItemRunsTheExecutable()
{
    TestHome home;
    std::unique_ptr<LoginItem> item = LoginItem::forPlatform(QStringLiteral("/opt/pv/Pendrel_Vost"));
    QVERIFY(AsyncTest::succeeds(item->update(true)));
#ifdef Q_OS_MACOS
    QCOMPARE(readAll(LaunchAgent::path()), LaunchAgent::plist(QStringLiteral("/opt/pv/Pendrel_Vost")));
#else
    QCOMPARE(readAll(home.filePath(QStringLiteral(".config/autostart/pendrel-vost.desktop"))),
             AutostartEntry::desktopEntry(QStringLiteral("/opt/pv/Pendrel_Vost")));
#endif

    // Without a path it runs the executable of this very process.
    const std::unique_ptr<LoginItem> own = LoginItem::forPlatform();
    const auto *file = dynamic_cast<const LoginItemFile *>(own.get());
    QVERIFY(file);
    QVERIFY(file->content().contains(QCoreApplication::applicationFilePath().toUtf8()));
}

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
