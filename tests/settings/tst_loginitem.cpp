#include "settings/AutostartEntry.h"
#include "settings/LaunchAgent.h"
#include "settings/LoginItem.h"
#include "settings/LoginItemFile.h"
#include "support/AsyncTest.h"
#include "support/FileContent.h"
#include "support/TestHome.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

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

// The Exec line of a desktop entry read as a launcher reads it, by the Desktop
// Entry rules: the string's escapes undone, then the arguments split at blanks
// outside double quotes, where a backslash makes the next '"', '`', '$' or '\'
// literal. Field codes are left as they stand, since GLib and systemd's
// generator look the program up in this form. Empty when the line breaks a rule.
QStringList execArguments(const QByteArray &entry)
{
    QString value;
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith("Exec=")) {
            value = QString::fromUtf8(line.mid(5));
            break;
        }
    }
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\')) {
            unescaped += value[i];
            continue;
        }
        const QChar next = ++i < value.size() ? value[i] : QChar();
        const qsizetype known = QStringLiteral("sntr\\").indexOf(next);
        if (known < 0)
            return {};
        unescaped += QStringLiteral(" \n\t\r\\").at(known);
    }
    QStringList arguments;
    QString argument;
    bool quoted = false;
    bool inArgument = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                const QChar next = ++i < unescaped.size() ? unescaped[i] : QChar();
                if (!QStringLiteral("\"`$\\").contains(next))
                    return {};
                argument += next;
            } else {
                argument += c;
            }
        } else if (c == QLatin1Char(' ')) {
            if (inArgument)
                arguments << argument;
            argument.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            quoted = inArgument = true;
        } else if (QStringLiteral("\t\n'\\><~|&;$*?#()`").contains(c)) {
            return {}; // a reserved character outside quotes
        } else {
            argument += c;
            inArgument = true;
        }
    }
    if (quoted)
        return {};
    if (inArgument)
        arguments << argument;
    return arguments;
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
    void autostartStartsTheProgram_data();
    void autostartStartsTheProgram();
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

void TestLoginItem::autostartStartsTheProgram_data()
{
    QTest::addColumn<QString>("folder"); // where the program lies, inside the home folder
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("plain path, blanks included") << "My Apps/Pendrel Vost" << false;
    QTest::newRow("quote, shell characters, non-ASCII") << "x;rm -rf ~|y&z'q (1)/zoë 应用" << false;
    QTest::newRow("percent") << "100% done" << true;
    QTest::newRow("a field code look-alike") << "%f %u %%" << true;
    QTest::newRow("backslash") << "back\\slash\\n" << true;
    QTest::newRow("double quote, backtick, dollar") << "a\"b`c$d$(x)" << true;
    QTest::newRow("line break and tab") << "two\nlines\tx" << true;
}

void TestLoginItem::autostartStartsTheProgram()
{
    QFETCH(QString, folder);
    QFETCH(bool, throughLink);

    TestHome home;
    const QString marker = home.filePath(QStringLiteral("started"));
    const QString program = home.writeFile(QStringLiteral("apps/") + folder + QStringLiteral("/Pendrel_Vost"),
                                           "#!/bin/sh\necho \"$0\" > '" + marker.toUtf8() + "'\n");
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const std::unique_ptr<LoginItem> item = AutostartEntry::create(program);
    QVERIFY(AsyncTest::succeeds(item->update(true)));
    const QByteArray entry = readAll(AutostartEntry::path());
    const QStringList arguments = execArguments(entry);
    QCOMPARE(arguments.size(), 1);
    const QString looksUp = arguments.first();
    // The launchers look the program up before they expand "%%" (GLib, systemd)
    // or after undoing backslashes once more (systemd): the name must hold neither.
    QVERIFY2(!looksUp.contains(QLatin1Char('%')) && !looksUp.contains(QLatin1Char('\\')), entry.constData());
    QVERIFY2(QFileInfo(looksUp).isExecutable(), entry.constData());
    QCOMPARE(looksUp, throughLink ? AutostartEntry::linkPath() : program);
    QCOMPARE(QFileInfo(looksUp).canonicalFilePath(), QFileInfo(program).canonicalFilePath());
    if (throughLink)
        QCOMPARE(TestHome::modeOf(QFileInfo(looksUp).path()), 0700);

    QProcess launcher;
    launcher.start(looksUp, {});
    QVERIFY(launcher.waitForFinished(5000));
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY(QFileInfo::exists(marker));

    // Switched off, the entry and the link go.
    QVERIFY(AsyncTest::succeeds(item->update(false)));
    QVERIFY(!QFileInfo::exists(AutostartEntry::path()));
    QVERIFY(!QFileInfo(AutostartEntry::linkPath()).isSymLink());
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
    std::unique_ptr<LoginItem> item = kind == QLatin1String("mac") ? std::unique_ptr<LoginItem>(LaunchAgent::create(executable))
                                                                    : AutostartEntry::create(executable);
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
    QVERIFY(AsyncTest::succeeds(LoginItem::forPlatform()->update(true)));
#ifdef Q_OS_MACOS
    QVERIFY(readAll(LaunchAgent::path()).contains(QCoreApplication::applicationFilePath().toUtf8()));
#else
    QVERIFY(readAll(AutostartEntry::path()).contains(QCoreApplication::applicationFilePath().toUtf8()));
#endif
}

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
