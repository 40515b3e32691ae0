#pragma once

#include "AsyncTest.h"
#include "FakeBotApiServer.h"
#include "FakeFolderPicker.h"
#include "QuickBotEnvironment.h"
#include "TestHome.h"

#include "app/BotManagerMap.h"
#include "logging/LogService.h"
#include "screens/MainContent.h"
#include "settings/SettingsManager.h"
#include "telegram/BotManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QSet>

#include <memory>

// The main screen on its own, fed by a test: real settings in a temporary
// home, real bot managers whose bots talk to the fake Bot API server (and find
// the fake claude), activity logs, and what the screen asked for through its
// signals, recorded ("toggle Alpha", "save Alpha|/path|token|id|old", ...).
struct MainScreenFixture
{
    TestHome home;
    FakeBotApiServer server;
    LogService log;
    QObject owner; // parent of the bot managers
    std::unique_ptr<SettingsManager> settings;
    BotManagerMap managers;
    QHash<QString, QStringList> logs;
    FakeFolderPicker picker;
    std::optional<ProjectConfig> editing;
    bool loading = false;
    bool claudeInstalled = true;
    QSet<QString> retrying; // projects whose start at launch is tried again
    std::optional<UpdateCheckResult> update;
    QString version = QStringLiteral("1.4.2");
    QStringList calls;
    QStringList notices;
    std::unique_ptr<MainContent> content;

    MainScreenFixture()
    {
        home.installFakeClaude();
        const QString folder = home.filePath(QStringLiteral("support"));
        settings = std::make_unique<SettingsManager>([folder] { return folder; }, nullptr, &log);
        content = std::make_unique<MainContent>(&picker);
        recordRequests();
        content->resize(360, 520);
    }

    ~MainScreenFixture()
    {
        content.reset();
        for (BotManager *manager : managers.managers()) {
            if (manager->isRunning())
                AsyncTest::settle(manager->stop());
        }
    }

    QString projectPath(const QString &name) const { return home.filePath(QStringLiteral("projects/") + name); }

    // Adds the project to the settings and, unless told not to, gives it a manager.
    bool addProject(const ProjectConfig &project, bool withManager = true)
    {
        if (!project.path.isEmpty())
            QDir().mkpath(project.path);
        if (!AsyncTest::settle(settings->addProject(project)).succeeded())
            return false;
        if (withManager) {
            auto *manager = new BotManager([](const QString &) {}, [] {}, project.path, project.telegramBotToken,
                                           project.telegramUserId, true, quickBotEnvironment(server.url()), &owner);
            managers.insert(project.name, manager);
        }
        return true;
    }
    bool addProject(const QString &name, bool withManager = true)
    {
        return addProject(ProjectConfig{name, projectPath(name), FakeBotApiServer::defaultToken, QStringLiteral("1609506098")},
                          withManager);
    }

    // Starts the project's bot against the fake server.
    bool startBot(const QString &name)
    {
        BotManager *manager = managers.value(name);
        return manager && AsyncTest::settle(manager->start()).succeeded() && manager->isRunning();
    }

    // The screen's state as the root screen hands it over.
    MainContentInputs inputs()
    {
        MainContentInputs in;
        in.isLoading = loading;
        in.projects = settings->settings().projects();
        for (const QString &name : managers.names())
            in.bots.insert(name, BotView{managers.value(name)->isRunning(), managers.value(name)->startProblem(),
                                         retrying.contains(name) ? std::chrono::minutes(5) : std::chrono::minutes(0)});
        in.projectLogs = logs;
        in.editingProject = editing;
        in.claudeInstalled = claudeInstalled;
        in.skipPermissions = settings->settings().skipPermissions();
        in.startBotsAtLaunch = settings->settings().startBotsAtLaunch();
        in.autoStart = settings->settings().autoStart();
        in.formattedAnswers = settings->settings().formattedAnswers();
        in.updateResult = update;
        in.currentVersion = version;
        return in;
    }

    void recordRequests()
    {
        MainContent *screen = content.get();
        const auto record = [this](QString call) { calls << call; };
        QObject::connect(screen, &MainContent::noticeRequested, screen, [this](const QString &text) { notices << text; });
        QObject::connect(screen, &MainContent::toggleBotRequested, screen,
                         [record](const QString &name) { record(QStringLiteral("toggle ") + name); });
        QObject::connect(screen, &MainContent::clearLogsRequested, screen,
                         [record](const QString &name) { record(QStringLiteral("clear ") + name); });
        QObject::connect(screen, &MainContent::skipPermissionsChanged, screen, [record](bool value) {
            record(QStringLiteral("skip ") + (value ? QStringLiteral("true") : QStringLiteral("false")));
        });
        QObject::connect(screen, &MainContent::startBotsAtLaunchChanged, screen, [record](bool value) {
            record(QStringLiteral("start at launch ") + (value ? QStringLiteral("true") : QStringLiteral("false")));
        });
        QObject::connect(screen, &MainContent::formattedAnswersChanged, screen, [record](bool value) {
            record(QStringLiteral("formatted ") + (value ? QStringLiteral("true") : QStringLiteral("false")));
        });
        QObject::connect(screen, &MainContent::saveRequested, screen,
                         [record](const ProjectConfig &project, const std::optional<QString> &oldName) {
                             record(QStringLiteral("save ")
                                    + QStringList{project.name, project.path, project.telegramBotToken,
                                                  project.telegramUserId, oldName.value_or(QStringLiteral("<new>"))}
                                          .join(QLatin1Char('|')));
                         });
        QObject::connect(screen, &MainContent::deleteRequested, screen,
                         [record](const QString &name) { record(QStringLiteral("delete ") + name); });
        QObject::connect(screen, &MainContent::cancelEditRequested, screen, [record] { record(QStringLiteral("cancel")); });
        QObject::connect(screen, &MainContent::recheckClaudeRequested, screen, [record] { record(QStringLiteral("recheck")); });
        QObject::connect(screen, &MainContent::editRequested, screen,
                         [record](const ProjectConfig &project) { record(QStringLiteral("edit ") + project.name); });
        QObject::connect(screen, &MainContent::addProjectRequested, screen, [record] { record(QStringLiteral("add")); });
        QObject::connect(screen, &MainContent::downloadUpdateRequested, screen,
                         [record] { record(QStringLiteral("download")); });
    }

    // The screen receives the current inputs, as after a change of state, and
    // the event loop lays it out.
    void refresh()
    {
        content->setInputs(inputs());
        QCoreApplication::processEvents();
    }
};
