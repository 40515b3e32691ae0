// Rebuilding the main screen after a change of state, as the window does when
// a bot logs a line: 20 projects with 100 activity-log lines each, 100
// rebuilds, on the project list and on a detail page whose log changes every
// time, and opening one project's page after another. "rebuild" is the screen
// taking its new inputs; "frame" adds the layout
// and the painting of the whole window into an image. Target: a frame under
// 16 ms.

#include "app/BotManagerMap.h"
#include "logging/LogService.h"
#include "screens/MainContent.h"
#include "screens/ProjectCard.h"
#include "settings/SettingsManager.h"
#include "telegram/BotManager.h"
#include "widgets/GlassPanel.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int projectCount = 20;
constexpr int linesPerProject = 100;
constexpr int rebuilds = 100;

struct Figures
{
    QList<double> ms;
    double median() { std::sort(ms.begin(), ms.end()); return ms[ms.size() / 2]; }
    double p95() { std::sort(ms.begin(), ms.end()); return ms[int(ms.size() * 0.95)]; }
    double worst() { return *std::max_element(ms.begin(), ms.end()); }
};

QString line(int n)
{
    static const QStringList messages{QStringLiteral("Bot started"), QStringLiteral("Message received: what changed in the parser?"),
                                      QStringLiteral("Claude answered (2,048 characters)"),
                                      QStringLiteral("[ERR] Telegram polling failed: connection reset by peer")};
    return QStringLiteral("[12:%1:%2] ").arg(n / 60 % 60, 2, 10, QLatin1Char('0')).arg(n % 60, 2, 10, QLatin1Char('0'))
           + messages[n % messages.size()];
}

void report(const char *what, Figures &figures)
{
    std::printf("%-44s median %6.2f ms   p95 %6.2f ms   worst %6.2f ms\n", what, figures.median(), figures.p95(),
                figures.worst());
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Theme::apply(application);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());

    LogService log;
    SettingsManager settings([folder = home.path()] { return folder; }, nullptr, &log);
    QObject owner;
    BotManagerMap managers;
    QHash<QString, QStringList> logs;
    for (int p = 0; p < projectCount; ++p) {
        const QString name = QStringLiteral("project-%1").arg(p + 1, 2, 10, QLatin1Char('0'));
        ProjectConfig project{name, home.filePath(QStringLiteral("code/") + name), QStringLiteral("1:token"), QStringLiteral("42")};
        QCoro::waitFor(settings.addProject(project));
        managers.insert(name, new BotManager([](const QString &) {}, [] {}, project.path, project.telegramBotToken,
                                             project.telegramUserId, true, BotEnvironment::fromBuild(), &owner));
        QStringList lines;
        for (int i = 0; i < linesPerProject; ++i)
            lines.prepend(line(i + p * linesPerProject));
        logs.insert(name, lines);
    }

    QWidget window;
    window.resize(360, 520);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new GlassPanel;
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    auto *content = new MainContent(nullptr);
    panelLayout->addWidget(content);
    window.show();

    int counter = linesPerProject;
    // As the root screen hands the state over.
    auto inputs = [&] {
        MainContentInputs in;
        in.projects = settings.settings().projects();
        for (const QString &name : managers.names())
            in.bots.insert(name, BotView{managers.value(name)->isRunning(), managers.value(name)->startProblem()});
        in.projectLogs = logs;
        in.claudeInstalled = true;
        in.skipPermissions = settings.settings().skipPermissions();
        in.currentVersion = QStringLiteral("1.0.0");
        return in;
    };
    // What a bot's log line does to the state: one line more, the oldest out.
    auto logLine = [&](const QString &name) {
        QStringList &lines = logs[name];
        lines.prepend(line(counter++));
        lines.removeLast();
    };
    content->setInputs(inputs());
    QApplication::processEvents();
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);

    auto measure = [&](const QString &project, Figures &rebuild, Figures &frame) {
        for (int i = 0; i < rebuilds; ++i) {
            logLine(project);
            QElapsedTimer timer;
            timer.start();
            content->setInputs(inputs());
            rebuild.ms << timer.nsecsElapsed() / 1e6;
            QApplication::sendPostedEvents(); // layout requests
            QPainter painter(&image);
            window.render(&painter);
            painter.end();
            frame.ms << timer.nsecsElapsed() / 1e6;
        }
    };

    std::printf("%d projects, %d activity-log lines each, %d rebuilds per view\n", projectCount, linesPerProject, rebuilds);
    Figures listRebuild, listFrame, detailRebuild, detailFrame;
    measure(QStringLiteral("project-01"), listRebuild, listFrame);
    // Open the detail page of a project whose log changes at every rebuild.
    QTest::mouseClick(content->findChild<ProjectCard *>(QStringLiteral("project_project-07")), Qt::LeftButton, {}, QPoint(60, 12));
    measure(QStringLiteral("project-07"), detailRebuild, detailFrame);
    // Going from one project's page to another's: the whole log is replaced.
    Figures switchRebuild, switchFrame;
    for (int i = 0; i < rebuilds; ++i) {
        const QString name = QStringLiteral("project-%1").arg(i % projectCount + 1, 2, 10, QLatin1Char('0'));
        QTest::keyClick(content, Qt::Key_Escape);
        QApplication::processEvents();
        auto *card = content->findChild<ProjectCard *>(QStringLiteral("project_") + name);
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(60, 12));
        switchRebuild.ms << timer.nsecsElapsed() / 1e6;
        QApplication::sendPostedEvents();
        QPainter painter(&image);
        window.render(&painter);
        painter.end();
        switchFrame.ms << timer.nsecsElapsed() / 1e6;
    }
    report("list: rebuild", listRebuild);
    report("list: rebuild + layout + paint", listFrame);
    report("detail (log of 100 lines changes): rebuild", detailRebuild);
    report("detail: rebuild + layout + paint", detailFrame);
    report("open another project's page: rebuild", switchRebuild);
    report("open another project's page: + layout + paint", switchFrame);
    const bool met = listFrame.median() < 16 && detailFrame.median() < 16 && switchFrame.median() < 16;
    std::printf("target (frame under 16 ms): %s\n", met ? "met" : "MISSED");
    return 0;
}
