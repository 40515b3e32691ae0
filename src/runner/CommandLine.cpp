#include "runner/CommandLine.h"

#include <QCommandLineParser>

namespace {

const QString description = QStringLiteral(
    "Drive the claude command-line tool on this computer from Telegram.\n"
    "Without a command, Pendrel Vost lives in the system tray; its menu starts and stops the projects' bots.\n"
    "\n"
    "Commands:\n"
    "  project add --name NAME --path FOLDER --user USER_ID\n"
    "                        Adds a project. Its bot token is read from the standard input\n"
    "                        (never give it on the command line) and checked with Telegram.\n"
    "  project list          Lists the projects (without their tokens).\n"
    "  project remove NAME   Removes a project.\n"
    "Adding and removing wait until no Pendrel Vost runs: quit it first.");

CommandLine failed(QString why)
{
    CommandLine line;
    line.error = std::move(why);
    return line;
}

} // namespace

CommandLine CommandLine::read(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Runs the bots without a window or a tray (no display needed): those "
                                                     "\"Start bots at launch\" starts. Ends on SIGTERM."));
    const QCommandLineOption all(QStringLiteral("all"), QStringLiteral("With --headless: every project's bot."));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("project add: the project's name."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption path(QStringLiteral("path"), QStringLiteral("project add: the project's folder."),
                                  QStringLiteral("FOLDER"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("project add: the Telegram user ID allowed to use the bot."),
                                  QStringLiteral("USER_ID"));
    parser.addOptions({headless, all, name, path, user});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("project add, project list or project remove NAME."),
                                 QStringLiteral("[project add|list|remove]"));

    if (!parser.parse(arguments))
        return failed(parser.errorText());
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();

    const QStringList words = parser.positionalArguments();
    const bool projectFields = parser.isSet(name) || parser.isSet(path) || parser.isSet(user);
    CommandLine line;
    if (words.isEmpty()) {
        if (projectFields)
            return failed(QStringLiteral("--name, --path and --user go with project add"));
        if (parser.isSet(all) && !parser.isSet(headless))
            return failed(QStringLiteral("--all goes with --headless"));
        line.command = parser.isSet(headless) ? Command::headless : Command::desktop;
        line.allProjects = parser.isSet(all);
        return line;
    }
    if (words.first() != QLatin1String("project"))
        return failed(QStringLiteral("Unknown command: ") + words.first());
    if (parser.isSet(headless) || parser.isSet(all))
        return failed(QStringLiteral("--headless and --all do not go with project"));
    const QString verb = words.value(1);
    if (verb == QLatin1String("add")) {
        if (words.size() > 2)
            return failed(QStringLiteral("project add takes no more words: ") + words.mid(2).join(QLatin1Char(' ')));
        if (!parser.isSet(name) || !parser.isSet(path) || !parser.isSet(user))
            return failed(QStringLiteral("project add needs --name, --path and --user"));
        line.command = Command::projectAdd;
        line.project.name = parser.value(name);
        line.project.path = parser.value(path);
        line.project.telegramUserId = parser.value(user);
        return line;
    }
    if (projectFields)
        return failed(QStringLiteral("--name, --path and --user go with project add"));
    if (verb == QLatin1String("list")) {
        if (words.size() > 2)
            return failed(QStringLiteral("project list takes no more words: ") + words.mid(2).join(QLatin1Char(' ')));
        line.command = Command::projectList;
        return line;
    }
    if (verb == QLatin1String("remove")) {
        if (words.size() != 3)
            return failed(QStringLiteral("project remove takes one project name"));
        line.command = Command::projectRemove;
        line.project.name = words.at(2);
        return line;
    }
    return failed(verb.isEmpty() ? QStringLiteral("project needs add, list or remove")
                                 : QStringLiteral("Unknown project command: ") + verb);
}
