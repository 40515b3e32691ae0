// What the bot itself adds to a message's way: from the Bot API server handing
// out an update to the claude child being started, and from claude writing its
// result line to the answer's sendMessage reaching the server; then the CPU
// time that started bots take while nothing happens.
//
// Everything is real except the peers: the fake Bot API server answers over
// HTTP on 127.0.0.1 in this process, and the fake claude runs as a child that
// time-stamps its start and its result line with the wall clock.
//
// The approval channel is timed the same way: from claude printing a request
// to the approval message's sendMessage reaching the server, and from the
// button press handed out by the server to the answer line read by claude.
//
// The message's way is measured twice, with the fake server answering at once
// and with every answer 100 ms late (a real link to Telegram from many places),
// or once with --server-delay-ms N.
//
// Options: --messages N (200), --approvals N (100), --idle-seconds N (60),
// --idle-bots N (20), --server-delay-ms N (0 and 100).

#include "BenchOptions.h"
#include "EventLoopWait.h"
#include "support/FakeBotApiServer.h"
#include "support/FakeClaudeScript.h"
#include "support/TestHome.h"
#include "settings/ProjectDataFolder.h"
#include "telegram/BotTexts.h"
#include "telegram/ChatStates.h"
#include "logging/LogService.h"
#include "telegram/TelegramBotService.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using json = nlohmann::json;
using Script = FakeClaudeScript;

namespace {

constexpr qint64 allowedUser = 1609506098; // the default sender of the fake server's messages
constexpr int warmupMessages = 5;

struct Options
{
    int messages = 200;
    int approvals = 100;
    int idleSeconds = 60;
    int idleBots = 20;
    std::vector<int> serverDelaysMs{0, 100};
};

Options parseOptions(const QStringList &args)
{
    Options options;
    options.messages = intOption(args, "--messages", options.messages);
    options.approvals = intOption(args, "--approvals", options.approvals);
    options.idleSeconds = intOption(args, "--idle-seconds", options.idleSeconds);
    options.idleBots = intOption(args, "--idle-bots", options.idleBots);
    // Zero is a delay too: intOption takes only positive numbers.
    const qsizetype delayAt = args.indexOf(QLatin1String("--server-delay-ms"));
    bool number = false;
    const int delay = delayAt >= 0 ? args.value(delayAt + 1).toInt(&number) : 0;
    if (number && delay >= 0)
        options.serverDelaysMs = {delay};
    return options;
}

qint64 wallUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank.
    const size_t rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

std::unique_ptr<TelegramBotService> startBot(const FakeBotApiServer &server, const QString &projectPath,
                                             bool skipPermissions = true)
{
    BotEnvironment environment; // the product's timings
    environment.telegramApiServer = server.url();
    environment.claude = TestHome::claudeLocator();
    // The answer's way as the application has it: through the project's outbox.
    environment.projectDataFolder = ProjectDataFolder::path(QFileInfo(projectPath).fileName());
    auto service = std::make_unique<TelegramBotService>(QList<qint64>{allowedUser}, server.token(),
                                                        [](const QString &) {}, [] {}, projectPath, skipPermissions,
                                                        environment);
    bool started = false;
    [](TelegramBotService *service, bool *started) -> QCoro::Task<> {
        try {
            *started = co_await service->start();
        } catch (...) {
        }
    }(service.get(), &started);
    if (!runUntil([&] { return started; }, 10000))
        return nullptr;
    return service;
}

void stopBot(std::unique_ptr<TelegramBotService> service)
{
    bool stopped = false;
    [](TelegramBotService *service, bool *stopped) -> QCoro::Task<> {
        try {
            co_await service->stop();
        } catch (...) {
        }
        *stopped = true;
    }(service.get(), &stopped);
    runUntil([&] { return stopped; }, 10000);
}

// What starting the fake claude costs on this machine by itself, from
// QProcess::start to the child's main: the part of the first figure that is
// the operating system's, not the bot's.
std::optional<double> bareStartMs(const QString &claudePath, int count)
{
    Script claude;
    claude.setInteractive(json::array());
    std::vector<qint64> calledUs;
    for (int i = 0; i < count; ++i) {
        QProcess process;
        bool finished = false;
        QObject::connect(&process, &QProcess::finished, [&] { finished = true; });
        calledUs.push_back(wallUs());
        process.start(claudePath, {QStringLiteral("--input-format"), QStringLiteral("stream-json")});
        process.closeWriteChannel();
        if (!runUntil([&] { return finished; }, 10000))
            return std::nullopt;
    }
    const QList<qint64> startsUs = claude.startTimesUs();
    if (startsUs.size() != count)
        return std::nullopt;
    std::vector<double> spans;
    for (int i = 0; i < count; ++i)
        spans.push_back(double(startsUs.at(i) - calledUs.at(size_t(i))) / 1000.0);
    return percentile(spans, 50);
}

bool measureLatencies(const TestHome &home, int messages, int serverDelayMs)
{
    Script claude;
    // Each turn starts a fresh child: it answers and exits, so the next
    // prompt of the chat has to start claude again.
    claude.setInteractive(json::array({json::array({Script::mark(QStringLiteral("result")), Script::echoPrompt(),
                                                    Script::exitWith(0)})}));
    FakeBotApiServer server;
    const QString project = home.filePath(QStringLiteral("projects/latency%1").arg(serverDelayMs));
    QDir().mkpath(project);
    std::unique_ptr<TelegramBotService> bot = startBot(server, project);
    if (!bot) {
        std::printf("the bot did not start\n");
        return false;
    }
    server.setAnswerDelayMs(serverDelayMs);

    QString expectedAnswer;
    qint64 answerAtUs = 0;
    qint64 typingAtUs = 0;
    qint64 thinkingAtUs = 0;
    QObject::connect(&server, &FakeBotApiServer::callReceived, &server, [&](const QString &method) {
        const qint64 now = wallUs();
        if (method == QLatin1String("sendChatAction") && !typingAtUs) {
            typingAtUs = now;
        } else if (method == QLatin1String("sendMessage")) {
            const QString text = server.calls().last().str("text");
            if (text == expectedAnswer)
                answerAtUs = now;
            else if (text == BotTexts::thinking)
                thinkingAtUs = now;
        }
    });

    const int total = warmupMessages + messages;
    std::vector<qint64> handedOutUs;
    std::vector<qint64> answersUs;
    std::vector<double> toTyping;
    std::vector<double> toThinking;
    for (int i = 0; i < total; ++i) {
        // The previous prompt is over (its last sends answered) and the bot polls again.
        if (!runUntil([&] { return server.heldPolls() > 0 && !bot->chats().isProcessing(); }, 10000)) {
            std::printf("the bot stopped polling\n");
            return false;
        }
        expectedAnswer = QStringLiteral("message %1").arg(i);
        answerAtUs = typingAtUs = thinkingAtUs = 0;
        handedOutUs.push_back(wallUs());
        server.pushMessage(FakeBotApiServer::textMessage(allowedUser, expectedAnswer));
        if (!runUntil([&] { return answerAtUs != 0; }, 10000)) {
            std::printf("no answer to message %d\n", i);
            return false;
        }
        answersUs.push_back(answerAtUs);
        if (i >= warmupMessages) {
            toTyping.push_back(double(typingAtUs - handedOutUs.back()) / 1000.0);
            toThinking.push_back(double(thinkingAtUs - handedOutUs.back()) / 1000.0);
        }
        // Let the child exit and the run end before the next message.
        runFor(30);
    }

    const QList<qint64> startsUs = claude.startTimesUs();
    const QList<qint64> resultsUs = claude.markTimesUs(QStringLiteral("result"));
    if (startsUs.size() != total || resultsUs.size() != total) {
        std::printf("expected %d claude runs, saw %lld starts and %lld results\n", total,
                    static_cast<long long>(startsUs.size()), static_cast<long long>(resultsUs.size()));
        return false;
    }
    std::vector<double> toStart;
    std::vector<double> toAnswer;
    for (int i = warmupMessages; i < total; ++i) {
        toStart.push_back(double(startsUs.at(i) - handedOutUs.at(size_t(i))) / 1000.0);
        toAnswer.push_back(double(answersUs.at(size_t(i)) - resultsUs.at(i)) / 1000.0);
    }
    std::printf("messages: %d (after %d warm-up messages), the server answering %d ms late\n", messages,
                warmupMessages, serverDelayMs);
    std::printf("update handed out -> claude child started:        median %6.2f ms   p99 %6.2f ms   (target < 5 / < 20)\n",
                percentile(toStart, 50), percentile(toStart, 99));
    std::printf("  beside it: update -> typing action at API %.2f ms, -> \"Thinking...\" at API %.2f ms (medians)\n",
                percentile(toTyping, 50), percentile(toThinking, 50));
    if (const std::optional<double> bare = bareStartMs(home.filePath(QStringLiteral(".local/bin/claude")), 50))
        std::printf("  of which: starting the child (QProcess::start -> its main) on this machine alone: %.2f ms "
                    "(median of 50)\n",
                    *bare);
    std::printf("result line written -> answer sendMessage at API: median %6.2f ms   p99 %6.2f ms   (target < 2 / < 20)\n",
                percentile(toAnswer, 50), percentile(toAnswer, 99));
    stopBot(std::move(bot));
    return true;
}

bool measureApprovals(const TestHome &home, int approvals)
{
    const int total = warmupMessages + approvals;
    Script claude;
    // One turn that asks total times; each request is printed right after its mark.
    json steps = json::array();
    for (int i = 0; i < total; ++i) {
        steps.push_back(Script::mark(QStringLiteral("ask")));
        steps.push_back(Script::askBash(QStringLiteral("touch f%1").arg(i), {}, {{"announce", false}}));
    }
    steps.push_back(Script::finish(QStringLiteral("asked enough")));
    claude.setInteractive(json::array({steps}));
    FakeBotApiServer server;
    const QString project = home.filePath(QStringLiteral("projects/approvals"));
    QDir().mkpath(project);
    std::unique_ptr<TelegramBotService> bot = startBot(server, project, false);
    if (!bot) {
        std::printf("the bot did not start\n");
        return false;
    }

    std::vector<qint64> shownUs;
    QObject::connect(&server, &FakeBotApiServer::callReceived, &server, [&](const QString &method) {
        if (method == QLatin1String("sendMessage") && server.calls().last().str("text").startsWith(QStringLiteral("🔐")))
            shownUs.push_back(wallUs());
    });
    server.pushMessage(FakeBotApiServer::textMessage(allowedUser, QStringLiteral("ask away")));

    std::vector<qint64> pressedUs;
    for (int i = 0; i < total; ++i) {
        FakeBotApiServer::Call shown;
        const bool found = runUntil(
            [&] {
                int seen = 0;
                for (const FakeBotApiServer::Call &call : server.calls(QStringLiteral("sendMessage"))) {
                    if (call.str("text").startsWith(QStringLiteral("🔐")) && call.sentMessageId && seen++ == i) {
                        shown = call;
                        return true;
                    }
                }
                return false;
            },
            10000);
        if (!found) {
            std::printf("no approval message %d\n", i);
            return false;
        }
        // The bot reads the server's answer (the message ID) before the press.
        runFor(20);
        QString data;
        for (const json &row : shown.params["reply_markup"]["inline_keyboard"]) {
            for (const json &button : row) {
                if (button["text"] == "Allow")
                    data = QString::fromStdString(button["callback_data"].get<std::string>());
            }
        }
        pressedUs.push_back(wallUs());
        server.pushCallbackQuery(FakeBotApiServer::callbackQuery(allowedUser, shown.sentMessageId, data));
        // Waiting on the server's record, not on claude's log: reading that
        // file over and over would slow the event loop being measured.
        const auto decided = [&] {
            const QList<FakeBotApiServer::Call> edits = server.calls(QStringLiteral("editMessageText"));
            return std::any_of(edits.begin(), edits.end(), [&](const FakeBotApiServer::Call &edit) {
                return edit.integer("message_id") == shown.sentMessageId;
            });
        };
        if (!runUntil(decided, 10000)) {
            std::printf("no answer to request %d\n", i);
            return false;
        }
    }

    const QList<qint64> asksUs = claude.markTimesUs(QStringLiteral("ask"));
    const QList<qint64> answersUs = claude.entryTimesUs("answer");
    if (asksUs.size() != total || answersUs.size() != total || int(shownUs.size()) != total) {
        std::printf("expected %d requests, saw %lld asked, %lld shown, %lld answered\n", total,
                    static_cast<long long>(asksUs.size()), static_cast<long long>(shownUs.size()),
                    static_cast<long long>(answersUs.size()));
        return false;
    }
    std::vector<double> toShown;
    std::vector<double> toAnswer;
    for (int i = warmupMessages; i < total; ++i) {
        toShown.push_back(double(shownUs.at(size_t(i)) - asksUs.at(i)) / 1000.0);
        toAnswer.push_back(double(answersUs.at(i) - pressedUs.at(size_t(i))) / 1000.0);
    }
    std::printf("approvals: %d (after %d warm-up requests)\n", approvals, warmupMessages);
    std::printf("request line printed -> approval sendMessage at API: median %6.2f ms   p99 %6.2f ms   (target < 5)\n",
                percentile(toShown, 50), percentile(toShown, 99));
    std::printf("button press handed out -> answer line read by claude: median %6.2f ms   p99 %6.2f ms   (target < 5)\n",
                percentile(toAnswer, 50), percentile(toAnswer, 99));
    stopBot(std::move(bot));
    return true;
}

bool measureIdle(const TestHome &home, int bots, int idleSeconds)
{
    std::vector<std::unique_ptr<FakeBotApiServer>> servers;
    std::vector<std::unique_ptr<TelegramBotService>> services;
    for (int i = 0; i < bots; ++i) {
        servers.push_back(std::make_unique<FakeBotApiServer>());
        const QString project = home.filePath(QStringLiteral("projects/idle%1").arg(i));
        QDir().mkpath(project);
        std::unique_ptr<TelegramBotService> service = startBot(*servers.back(), project);
        if (!service) {
            std::printf("idle bot %d did not start\n", i);
            return false;
        }
        services.push_back(std::move(service));
    }
    const bool polling = runUntil(
        [&] {
            return std::all_of(servers.begin(), servers.end(), [](const auto &server) { return server->heldPolls() > 0; });
        },
        10000);
    if (!polling) {
        std::printf("not every idle bot is polling\n");
        return false;
    }

    int pollsBefore = 0;
    for (const auto &server : servers)
        pollsBefore += server->callCount(QStringLiteral("getUpdates"));
    const double cpuBefore = cpuSeconds();
    runFor(idleSeconds * 1000);
    const double cpu = cpuSeconds() - cpuBefore;
    int polls = -pollsBefore;
    for (const auto &server : servers)
        polls += server->callCount(QStringLiteral("getUpdates"));

    std::printf("idle: %d started bots for %d s: CPU %.3f s = %.3f %% of one core   (target < 1 %%; "
                "includes the %d fake servers, %d long polls)\n",
                bots, idleSeconds, cpu, 100.0 * cpu / idleSeconds, bots, polls);
    for (auto &service : services)
        stopBot(std::move(service));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());

    TestHome home; // temporary HOME: the fake claude, the log file, the projects
    home.installFakeClaude();
    bool logReady = false;
    [](bool *ready) -> QCoro::Task<> {
        try {
            co_await LogService::instance().init();
            *ready = true;
        } catch (...) {
        }
    }(&logReady);
    runUntil([&] { return logReady; }, 5000);

    bool ok = true;
    for (const int delayMs : options.serverDelaysMs)
        ok = measureLatencies(home, options.messages, delayMs) && ok;
    ok = measureApprovals(home, options.approvals) && ok;
    ok = measureIdle(home, options.idleBots, options.idleSeconds) && ok;
    return ok ? 0 : 1;
}
