#pragma once

#include "app/ProjectBots.h"
#include "app/TrayControl.h"
#include "app/TrayvaneAppState.h"
#include "app/UpdateGate.h"
#include "app/WindowControl.h"
#include "logging/LogService.h"
#include "settings/SettingsManager.h"
#include "support/AsyncTest.h"
#include "support/FakeBotApiServer.h"
#include "support/FakePlatform.h"
#include "support/ProcessLog.h"
#include "support/TestHome.h"
#include "telegram/BotManager.h"

#include <QCoroTask>
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <memory>


// Runs a task to its end; false when it threw or did not end in time.
template<typename T>
inline bool run(QCoro::Task<T> task)
{
    return AsyncTest::succeeds(std::move(task));
}

inline const QRegularExpression linePattern(QStringLiteral(R"(^\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] (.*)$)"));

// The messages of a log, newest first, without their time prefixes; a line
// without a proper prefix shows as "BAD: " and the line.
inline QStringList messages(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines) {
        const auto match = linePattern.match(line);
        out << (match.hasMatch() ? match.captured(2) : QStringLiteral("BAD: ") + line);
    }
    return out;
}

// One application: a temporary home with the fake claude (unless told not to),
// a settings folder inside it, its own log, fake platform services, bots that
// talk to a fake Bot API server, and an exit function that only records.
struct ControllerFixture
{
    TestHome home;
    FakeBotApiServer server;
    QString projectsRoot = home.filePath(QStringLiteral("projects"));
    FakePlatform platform;
    LogService log;
    QString settingsFolder = home.filePath(QStringLiteral("support/Pendrel Vost"));
    UpdateServiceConfig update; // no server: every check fails at once, without the network
    BotTimings timings;         // the product's
    QString helpPage;
    QList<int> exitStatuses;
    QStringList events; // activity lines as "<project>: <message>", and "exit <status>"
    std::unique_ptr<TrayvaneAppState> state;

    explicit ControllerFixture(bool withClaude = true)
    {
        if (withClaude)
            home.installFakeClaude();
    }

    ProjectConfig project(const QString &name) const
    {
        const QString path = projectsRoot + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return ProjectConfig{name, path, FakeBotApiServer::defaultToken, QStringLiteral("1609506098")};
    }

    // running: the bots left running at the last quit.
    void writeSettings(const QStringList &names, bool startBotsAtLaunch = false, const QStringList &running = {}) const
    {
        QList<ProjectConfig> projects;
        for (const QString &name : names)
            projects << project(name);
        const AppSettings settings(projects, names.isEmpty() ? std::nullopt : std::optional<QString>(names.first()),
                                   false, true, true, {}, AppSettings::newInstallId(), startBotsAtLaunch, running);
        home.writeFile(settingsFolder + QStringLiteral("/settings.prod.json"),
                       QByteArray::fromStdString(settings.toJson().dump()));
    }

    TrayvaneAppState::Dependencies dependencies()
    {
        TrayvaneAppState::Dependencies deps;
        deps.platform = platform.services();
        const QString folder = settingsFolder;
        deps.settingsManager = std::make_unique<SettingsManager>([folder] { return folder; }, nullptr, &log);
        deps.log = &log;
        deps.botEnvironment.telegramApiServer = server.url();
        deps.botEnvironment.claude = TestHome::claudeLocator();
        deps.botEnvironment.helpPageUrl = helpPage;
        deps.botEnvironment.timings = timings;
        deps.update = update;
        deps.exit = [this](int status) {
            exitStatuses << status;
            events << QStringLiteral("exit %1 (tray removed: %2)").arg(status).arg(platform.tray.removed);
        };
        return deps;
    }

    void create()
    {
        state = std::make_unique<TrayvaneAppState>(dependencies());
        QObject::connect(&state->bots(), &ProjectBots::activityLogged, state.get(),
                         [this](const QString &name, const QString &line) {
                             events << name + QStringLiteral(": ") + messages({line}).first();
                         });
    }

    // Creates the controller as the root object does and waits for start-up to end.
    bool start()
    {
        create();
        state->initState();
        return QTest::qWaitFor([this] { return !state->isLoading(); }, 5000);
    }

    BotManager *manager(const QString &name) const { return state->bots().managers().value(name); }
    QStringList logOf(const QString &name) const { return messages(state->bots().logs().value(name)); }
    // Starts the bot and waits until its long poll has reached the server.
    bool startBot(const QString &name)
    {
        const int polls = server.callCount(QStringLiteral("getUpdates"));
        return manager(name) && run(manager(name)->start()) && manager(name)->isRunning() && pollReached(polls);
    }
    bool pollReached(int pollsBefore)
    {
        return QTest::qWaitFor([&] { return server.callCount(QStringLiteral("getUpdates")) > pollsBefore; }, 5000);
    }
    // The projects of the settings file as a fresh load reads them; none
    // when it does not load.
    std::optional<QList<ProjectConfig>> reloadedProjects() const
    {
        SettingsManager reread([folder = settingsFolder] { return folder; }, nullptr, const_cast<LogService *>(&log));
        if (!run(reread.load()))
            return std::nullopt;
        return reread.settings().projects();
    }
    // The running projects of the settings file as a fresh load reads them.
    QStringList savedRunning() const
    {
        SettingsManager reread([folder = settingsFolder] { return folder; }, nullptr, const_cast<LogService *>(&log));
        if (!run(reread.load()))
            return {QStringLiteral("load failed")};
        return reread.settings().runningProjects();
    }
    QStringList runningBots() const
    {
        QStringList names;
        for (const QString &name : state->bots().managers().names()) {
            if (state->bots().isRunning(name))
                names << name;
        }
        return names;
    }
    // Waits until some sendMessage carried exactly text (the fake claude answers "ok").
    bool answered(const QString &text = QStringLiteral("ok"), int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                for (const FakeBotApiServer::Call &call : server.calls(QStringLiteral("sendMessage"))) {
                    if (call.str("text") == text)
                        return true;
                }
                return false;
            },
            timeoutMs);
    }
    QList<ProjectConfig> savedProjects() const { return reloadedProjects().value_or(QList<ProjectConfig>()); }
    QStringList savedProjectNames() const
    {
        const auto projects = reloadedProjects();
        if (!projects)
            return {QStringLiteral("load failed")};
        QStringList names;
        for (const ProjectConfig &p : *projects)
            names << p.name;
        return names;
    }
};
