#include "app/ProjectCommands.h"

#include "onboarding/TelegramValidator.h"
#include "settings/ProjectFields.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool hasProject(const AppSettings &settings, const QString &name)
{
    for (const ProjectConfig &project : settings.projects()) {
        if (project.name == name)
            return true;
    }
    return false;
}

// Columns padded to their widest entry, two blanks apart.
QStringList table(const QList<QStringList> &rows)
{
    QList<qsizetype> widths;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths << 0;
            widths[i] = qMax(widths[i], row[i].size());
        }
    }
    QStringList lines;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2, QLatin1Char(' ')) : row[i];
        lines << line;
    }
    return lines;
}

} // namespace

ProjectCommands::ProjectCommands(SettingsManager &settings, QUrl telegramApiServer, Output output)
    : _settings(settings), _telegramApiServer(std::move(telegramApiServer)), _output(std::move(output))
{
}

QCoro::Task<int> ProjectCommands::add(ProjectConfig project)
{
    co_await _settings.load();
    project.name = project.name.trimmed();
    project.telegramUserId = project.telegramUserId.trimmed();
    project.telegramBotToken = project.telegramBotToken.trimmed();
    if (project.name.isEmpty()) {
        _output.err(QStringLiteral("Project name is required (--name)"));
        co_return 1;
    }
    if (hasProject(_settings.settings(), project.name)) {
        _output.err(QStringLiteral("A project named \"%1\" exists already").arg(project.name));
        co_return 1;
    }
    const QFileInfo folder(project.path.trimmed());
    if (project.path.trimmed().isEmpty() || !folder.isDir()) {
        _output.err(QStringLiteral("No such folder: \"%1\" (--path)").arg(project.path));
        co_return 1;
    }
    project.path = QDir::cleanPath(folder.absoluteFilePath());
    if (!ProjectFields::isValidUserId(project.telegramUserId)) {
        _output.err(ProjectFields::userIdMessage + QStringLiteral(" (--user)"));
        co_return 1;
    }
    if (project.telegramBotToken.isEmpty()) {
        _output.err(QStringLiteral("No bot token on standard input"));
        co_return 1;
    }
    const TelegramValidator validator(_telegramApiServer);
    const TelegramValidationResult checked = co_await validator.validateToken(project.telegramBotToken);
    if (!checked.isValid) {
        _output.err(QStringLiteral("The bot token was not accepted: ") + checked.error.value_or(QString()));
        co_return 1;
    }
    const bool saved = co_await _settings.addProject(project);
    if (!saved) {
        _output.err(QStringLiteral("The settings file could not be written: ") + _settings._settingsFilePath());
        co_return 1;
    }
    _output.out(QStringLiteral("Added project \"%1\" with bot @%2").arg(project.name, checked.username.value_or(QString())));
    co_return 0;
}

QCoro::Task<int> ProjectCommands::list()
{
    co_await _settings.load();
    const AppSettings &settings = _settings.settings();
    if (settings.projects().isEmpty()) {
        _output.out(QStringLiteral("No projects"));
        co_return 0;
    }
    const QStringList atLaunch = settings.projectsToStartAtLaunch();
    QList<QStringList> rows{{QStringLiteral("NAME"), QStringLiteral("USER ID"), QStringLiteral("AT LAUNCH"),
                             QStringLiteral("FOLDER")}};
    for (const ProjectConfig &project : settings.projects()) {
        rows << QStringList{project.name, project.telegramUserId.isEmpty() ? QStringLiteral("-") : project.telegramUserId,
                            atLaunch.contains(project.name) ? QStringLiteral("starts") : QStringLiteral("-"),
                            project.path};
    }
    for (const QString &line : table(rows))
        _output.out(line);
    co_return 0;
}

QCoro::Task<int> ProjectCommands::remove(QString name)
{
    co_await _settings.load();
    if (!hasProject(_settings.settings(), name)) {
        _output.err(QStringLiteral("No project named \"%1\"").arg(name));
        co_return 1;
    }
    const bool saved = co_await _settings.removeProject(name);
    if (!saved) {
        _output.err(QStringLiteral("The settings file could not be written: ") + _settings._settingsFilePath());
        co_return 1;
    }
    _output.out(QStringLiteral("Removed project \"%1\"").arg(name));
    co_return 0;
}
