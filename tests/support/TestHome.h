#pragma once

#include <QString>
#include <QTemporaryDir>

// A fresh temporary home folder for one test: sets HOME (and clears
// USERPROFILE), and limits the search for claude to places inside it, so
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

    static QString fakeClaudeExecutable();
    static QString samplesDir();

private:
    QTemporaryDir _dir;
    QByteArray _oldHome;
    QByteArray _oldUserProfile;
    bool _hadHome;
    bool _hadUserProfile;
};
