#pragma once

#include "claude/ClaudeLocator.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A fresh temporary home folder for one test: sets HOME (and clears
// USERPROFILE) for as long as it lives. Tests look for claude with
// claudeLocator(), which searches only places inside the home folder, so
// nothing on the machine running the tests is found or touched.
class TestHome
{
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    QString path() const { return _dir.path(); }
    QString filePath(const QString &relative) const { return _dir.filePath(relative); }

    // Puts the fake claude executable at relative (a symbolic link) and returns
    // its absolute path.
    QString installFakeClaude(const QString &relative = QStringLiteral(".local/bin/claude")) const;

    // Creates a file with content, and its folders; returns the absolute path.
    QString writeFile(const QString &relative, const QByteArray &content) const;
    // A /bin/sh script that the owner may run; returns its absolute path.
    QString writeScript(const QString &relative, const QString &body) const;
    // A login shell that notes its process ID in pidFile, one a line, and
    // takes its time: a search that asks it goes on for half a minute.
    QString writeSlowShell(const QString &relative, const QString &pidFile) const;

    static QString fakeClaudeExecutable();
    // The standard places that lie in home: no login shells, no system folders.
    static ClaudeSearchPlaces searchPlaces(const QString &home);
    // A locator that searches only there (in whatever HOME is when it searches).
    static std::shared_ptr<ClaudeLocator> claudeLocator();
    static QString samplesDir();
    // The permission bits of path (0700, 0644...); -1 when it does not exist.
    static int modeOf(const QString &path);

private:
    QTemporaryDir _dir;
    QByteArray _oldHome;
    QByteArray _oldUserProfile;
    bool _hadHome;
    bool _hadUserProfile;
};
