#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

// One instance per user: a lock file in the application-support folder, and a
// local socket beside it through which a second start asks the first to show
// its window. A lock left by a crashed process is taken over, and so is one
// that names no process when nothing answers on the socket.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QString folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one instance (or the lock cannot be written
    // at all); from then on it listens. False while another instance holds it.
    // Makes the folder (mode 0700) when it is missing.
    bool acquire();
    // What the running instance said to a second start's request.
    enum class ShowAnswer {
        none,     // nothing within the time limit
        shown,    // it showed its window
        noWindow, // it runs without a window (headless)
    };
    // From a second process: asks the running one to show its window.
    ShowAnswer askRunningInstanceToShow(int timeoutMs = 3000);
    // This instance has no window to show: later starts are told so.
    void runWithoutWindow() { _withoutWindow = true; }

    QString lockPath() const;
    QString socketPath() const;

    // How long an unreadable lock's holder has to write it or answer.
    static constexpr int holderGraceMs = 500;

signals:
    // Another start asked for the window (also when there is none).
    void showRequested();

private:
    bool _takeOverUnreadableLock();
    bool _holderNamed() const;
    bool _holderAnswers() const;
    void _listen();
    void _onConnection();

    QString _folder;
    QLockFile _lock;
    QLocalServer *_server = nullptr;
    bool _withoutWindow = false;
};
