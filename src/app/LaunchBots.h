#pragma once

#include "async/CompletionSignal.h"

#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class ProjectBots;
class SettingsManager;
class ThrottledCall;
class UpdateGate;

// The bots a launch starts by itself, and the record it starts them from: the
// projects the user left running, as their starts and stops by hand leave
// them (a burst of them written to the settings once).
class LaunchBots : public QObject
{
    Q_OBJECT
public:
    // Which bots start by themselves once start-up is over.
    enum class Mode {
        asChosen, // those the user left running, when "Start bots at launch" is on
        all,      // every project's
    };

    LaunchBots(Mode mode, SettingsManager &settings, ProjectBots &bots, UpdateGate &updateGate,
               QObject *parent = nullptr);

    // The projects whose bots the launch starts, as the settings are now.
    QStringList names() const;
    // Starts them once the update check has had its say (a required update
    // starts them blocked). done() completes when it is over.
    QCoro::Task<> start();
    CompletionSignal done() const { return _done; }

    // A start or stop by hand of the bot of name, for the next launch.
    void note(const QString &name, bool running);
    // Writes what was noted and not yet written, now.
    void flush();

private:
    void _write();

    Mode _mode;
    SettingsManager &_settings;
    ProjectBots &_bots;
    UpdateGate &_updateGate;
    // The running projects as the user's last starts and stops left them,
    // until written.
    std::optional<QStringList> _chosen;
    ThrottledCall *_writeLater;
    CompletionSignal _done;
};
