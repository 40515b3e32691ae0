// One project's bot in a process of its own, built as the application builds
// it (ProjectBots, its data folder under the application's), so that a test
// can kill it with SIGKILL and start it again. Arguments: the Bot API server's
// address, the project's name, its folder and the allowed user's ID; the
// token is the fake server's. Prints "running" once the bot polls.

#include "support/FakeBotApiServer.h"
#include "support/QuickBotEnvironment.h"
#include "app/ProjectBots.h"
#include "telegram/BotManager.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: pv_bot_process SERVER NAME PATH USER_ID\n");
        return 2;
    }
    ProjectBots bots(quickBotEnvironment(QUrl(args.at(1))));
    ProjectConfig project;
    project.name = args.at(2);
    project.path = args.at(3);
    project.telegramBotToken = FakeBotApiServer::defaultToken;
    project.telegramUserId = args.at(4);
    bots.rebuild(project, true);
    QObject::connect(&bots, &ProjectBots::statusChanged, &app, [&bots, &project] {
        if (bots.isRunning(project.name)) {
            std::printf("running\n");
            std::fflush(stdout);
        }
    });
    QObject::connect(&bots, &ProjectBots::startFailed, &app, [](const QString &problem) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(problem));
        QCoreApplication::exit(1);
    });
    QTimer::singleShot(0, &bots, [&bots, &project] { bots.toggle(project.name); });
    return app.exec();
}
