#include "screens/MainContent.h"

#include "async/Async.h"
#include "platform/FolderPicker.h"
#include "screens/ClaudeWarning.h"
#include "screens/MainHeader.h"
#include "screens/ProjectDetail.h"
#include "screens/ProjectForm.h"
#include "screens/ProjectList.h"
#include "screens/UpdateBanner.h"
#include "settings/ProjectFields.h"
#include "widgets/Spinner.h"
#include "widgets/Theme.h"
#include "widgets/WindowMover.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int sideMargin = 16;
constexpr int bottomMargin = 14;
// With the banner on top, the header keeps only this much above it.
constexpr int headerGapUnderBanner = 12;
} // namespace

MainContent::MainContent(FolderPicker *folderPicker, QWidget *parent) : QWidget(parent), _folderPicker(folderPicker)
{
    setObjectName(QStringLiteral("mainContent"));
    _pages = new QStackedLayout(this);

    // Loading: only the spinner, centred.
    auto *loading = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loading);
    _spinner = new Spinner(32);
    _spinner->setObjectName(QStringLiteral("loadingSpinner"));
    loadingLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    _pages->addWidget(loading);

    // The project form, in place of everything else.
    auto *formPage = new QWidget;
    auto *formLayout = new QVBoxLayout(formPage);
    formLayout->setContentsMargins(sideMargin, Theme::titleBarSpace, sideMargin, bottomMargin);
    _form = new ProjectForm;
    formLayout->addWidget(_form);
    _pages->addWidget(formPage);
    connect(_form, &ProjectForm::backRequested, this, &MainContent::cancelEditRequested);
    connect(_form, &ProjectForm::cancelRequested, this, &MainContent::cancelEditRequested);
    connect(_form, &ProjectForm::browseRequested, this,
            [this] { Async::startDetached(_pickProjectPath(), QStringLiteral("Choosing the project folder")); });
    connect(_form, &ProjectForm::deleteRequested, this, [this] {
        if (_editingName)
            emit deleteRequested(*_editingName);
    });
    connect(_form, &ProjectForm::saveRequested, this, &MainContent::_saveProject);

    _buildMainPage();

    // The window has no title bar: it is dragged by the band at the top of
    // every page and, on the main page, by the header (and the banner).
    new WindowMover(this, [this](QPoint at) {
        if (at.y() < Theme::titleBarSpace)
            return true;
        return _pages->currentWidget() == _mainPage
               && at.y() < _header->mapTo(this, QPoint(0, _header->height())).y();
    });
}

MainContent::~MainContent() = default;

void MainContent::_buildMainPage()
{
    _mainPage = new QWidget;
    _mainLayout = new QVBoxLayout(_mainPage);
    _mainLayout->setContentsMargins(sideMargin, Theme::titleBarSpace, sideMargin, bottomMargin);
    _mainLayout->setSpacing(headerGapUnderBanner);

    _banner = new UpdateBanner;
    connect(_banner, &UpdateBanner::downloadRequested, this, &MainContent::downloadUpdateRequested);
    _mainLayout->addWidget(_banner);
    _header = new MainHeader;
    _mainLayout->addWidget(_header);
    _warning = new ClaudeWarning;
    connect(_warning, &ClaudeWarning::recheckRequested, this, &MainContent::recheckClaudeRequested);
    _mainLayout->addWidget(_warning);

    auto *body = new QWidget;
    _bodyPages = new QStackedLayout(body);
    _list = new ProjectList;
    _bodyPages->addWidget(_list);
    _detail = new ProjectDetail;
    _bodyPages->addWidget(_detail);
    auto *nothing = new QWidget;
    nothing->setObjectName(QStringLiteral("missingProject"));
    _bodyPages->addWidget(nothing);
    _mainLayout->addWidget(body, 1);
    _pages->addWidget(_mainPage);

    connect(_list, &ProjectList::opened, this, [this](const QString &name) { _selectProject(name); });
    connect(_list, &ProjectList::toggleRequested, this, &MainContent::toggleBotRequested);
    connect(_list, &ProjectList::removeRequested, this, &MainContent::_removeProject);
    connect(_list, &ProjectList::addProjectRequested, this, &MainContent::addProjectRequested);
    connect(_list, &ProjectList::skipPermissionsChanged, this, &MainContent::skipPermissionsChanged);
    connect(_list, &ProjectList::startBotsAtLaunchChanged, this, &MainContent::startBotsAtLaunchChanged);
    connect(_list, &ProjectList::formattedAnswersChanged, this, &MainContent::formattedAnswersChanged);
    connect(_detail, &ProjectDetail::backRequested, this, [this] { _selectProject(std::nullopt); });
    connect(_detail, &ProjectDetail::editRequested, this, [this] {
        if (!_selectedProject)
            return;
        for (const ProjectConfig &project : std::as_const(_inputs.projects)) {
            if (project.name == *_selectedProject) {
                const ProjectConfig chosen = project; // the inputs may change under the signal
                emit editRequested(chosen);
                return;
            }
        }
    });
    connect(_detail, &ProjectDetail::toggleRequested, this, [this] {
        if (_selectedProject)
            emit toggleBotRequested(*_selectedProject);
    });
    connect(_detail, &ProjectDetail::clearRequested, this, [this] {
        if (_selectedProject)
            emit clearLogsRequested(*_selectedProject);
    });
}

QString MainContent::_startProblem(const QString &name) const
{
    const auto bot = _inputs.bots.constFind(name);
    if (bot == _inputs.bots.cend() || bot->running || bot->startProblem.isEmpty())
        return QString();
    if (bot->retryEvery <= std::chrono::milliseconds(0))
        return bot->startProblem;
    return bot->startProblem + QStringLiteral(" (tried again ") + _every(bot->retryEvery) + QStringLiteral(")");
}

QString MainContent::_every(std::chrono::milliseconds interval)
{
    using namespace std::chrono;
    struct Unit
    {
        milliseconds length;
        const char *one;
        const char *many;
    };
    for (const Unit &unit : {Unit{hours(1), "every hour", "every %1 hours"}, Unit{minutes(1), "every minute", "every %1 minutes"}}) {
        if (interval >= unit.length && interval % unit.length == milliseconds(0)) {
            const auto count = interval / unit.length;
            return count == 1 ? QString::fromLatin1(unit.one) : QString::fromLatin1(unit.many).arg(count);
        }
    }
    const auto count = std::max<long long>(1, duration_cast<seconds>(interval).count());
    return count == 1 ? QStringLiteral("every second") : QStringLiteral("every %1 seconds").arg(count);
}

bool MainContent::_isRunning(const QString &name) const
{
    const auto bot = _inputs.bots.constFind(name);
    return bot != _inputs.bots.cend() && bot->running;
}

void MainContent::setInputs(MainContentInputs inputs)
{
    // The form is refilled only for another project than before, so what the
    // user types survives every other change of state.
    const bool editingChanged = inputs.editingProject != _inputs.editingProject;
    _inputs = std::move(inputs);
    if (editingChanged)
        _updateFormFromProject(_inputs.editingProject);
    build();
}

void MainContent::build()
{
    if (_inputs.isLoading) {
        _pages->setCurrentIndex(0);
        return;
    }
    if (_inputs.editingProject) {
        _form->setEditing(_editingName.has_value());
        _pages->setCurrentWidget(_form->parentWidget());
        return;
    }
    _pages->setCurrentWidget(_mainPage);

    const bool updateAvailable = _inputs.updateResult && _inputs.updateResult->status == UpdateStatus::updateAvailable;
    _banner->setVisible(updateAvailable);
    if (updateAvailable)
        _banner->setVersion(_inputs.updateResult->versionInfo ? _inputs.updateResult->versionInfo->version : QString());
    // The banner sits in the space otherwise kept free above the header.
    _mainLayout->setContentsMargins(sideMargin, updateAvailable ? Theme::titleBarSpace - 22 : Theme::titleBarSpace,
                                    sideMargin, bottomMargin);

    int running = 0;
    for (const BotView &bot : std::as_const(_inputs.bots))
        running += bot.running ? 1 : 0;
    _header->update(_inputs.currentVersion, running, int(_inputs.bots.size()));
    _warning->setVisible(!_inputs.claudeInstalled);

    if (_selectedProject)
        _buildProjectDetail(*_selectedProject);
    else
        _buildProjectList();
}

void MainContent::_buildProjectList()
{
    QList<ProjectCard::View> views;
    views.reserve(_inputs.projects.size());
    for (const ProjectConfig &project : std::as_const(_inputs.projects)) {
        const bool running = _isRunning(project.name);
        // A running bot can always be stopped; only a start needs claude.
        views.append({project.name, shortenPath(project.path), running, running || _inputs.claudeInstalled,
                      _startProblem(project.name)});
    }
    _list->update(views, {_inputs.skipPermissions, _inputs.startBotsAtLaunch, _inputs.autoStart,
                          _inputs.formattedAnswers});
    _bodyPages->setCurrentWidget(_list);
}

void MainContent::_buildProjectDetail(const QString &name)
{
    const ProjectConfig *found = nullptr;
    for (const ProjectConfig &project : std::as_const(_inputs.projects)) {
        if (project.name == name) {
            found = &project;
            break;
        }
    }
    if (!found) {
        // Renamed or deleted meanwhile: show nothing now, the list right after.
        _bodyPages->setCurrentIndex(2);
        QTimer::singleShot(0, this, [this, name] {
            if (_selectedProject == name)
                _selectProject(std::nullopt);
        });
        return;
    }
    ProjectDetail::View view;
    view.name = found->name;
    view.shortPath = shortenPath(found->path);
    view.running = _isRunning(name);
    view.canToggle = view.running || _inputs.claudeInstalled;
    view.problem = _startProblem(name);
    view.lines = _inputs.projectLogs.value(name);
    _detail->update(view);
    _bodyPages->setCurrentWidget(_detail);
}

void MainContent::_selectProject(std::optional<QString> name)
{
    _selectedProject = std::move(name);
    build();
}

void MainContent::_removeProject(const QString &name)
{
    ProjectCard *card = _list->card(name);
    if (_isRunning(name)) {
        emit noticeRequested(QStringLiteral("Stop the bot before removing the project"));
        if (card)
            card->snapBack();
        return;
    }
    if (card)
        card->collapse();
    emit deleteRequested(name);
}

QString MainContent::shortenPath(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("Not set");
    const QStringList pieces = path.split(QLatin1Char('/'));
    if (pieces.size() <= 2)
        return path;
    return QStringLiteral(".../") + pieces[pieces.size() - 2] + QLatin1Char('/') + pieces.last();
}

void MainContent::_updateFormFromProject(const std::optional<ProjectConfig> &project)
{
    _form->setFieldErrors(std::nullopt, std::nullopt);
    if (!project) {
        _editingName.reset();
        _form->nameField()->clear();
        _form->pathField()->clear();
        _form->tokenField()->clear();
        _form->userIdField()->clear();
        return;
    }
    _editingName = project->name.isEmpty() ? std::nullopt : std::optional<QString>(project->name);
    _form->nameField()->setText(project->name);
    _form->pathField()->setText(project->path);
    _form->tokenField()->setText(project->telegramBotToken);
    _form->userIdField()->setText(project->telegramUserId);
    _form->setEditing(_editingName.has_value());
    _form->nameField()->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> MainContent::_pickProjectPath()
{
    if (!_folderPicker)
        co_return;
    QPointer<MainContent> self(this);
    const std::optional<QString> chosen = co_await _folderPicker->pickFolder();
    if (!self || !chosen)
        co_return;
    _form->pathField()->setText(*chosen);
}

void MainContent::_saveProject()
{
    const QString name = _form->nameField()->text().trimmed();
    if (name.isEmpty()) {
        emit noticeRequested(QStringLiteral("Project name is required"));
        return;
    }
    ProjectConfig project{name, _form->pathField()->text().trimmed(), _form->tokenField()->text().trimmed(),
                          _form->userIdField()->text().trimmed()};
    // The checks of the wizard, before a bot is set up that cannot start.
    // Both may still be left empty, to be filled in later.
    const std::optional<QString> tokenProblem = project.telegramBotToken.isEmpty()
                                                    ? std::nullopt
                                                    : ProjectFields::tokenFormProblem(project.telegramBotToken);
    const std::optional<QString> userIdProblem =
        project.telegramUserId.isEmpty() || ProjectFields::isValidUserId(project.telegramUserId)
            ? std::nullopt
            : std::optional<QString>(ProjectFields::userIdMessage);
    _form->setFieldErrors(tokenProblem, userIdProblem);
    if (tokenProblem || userIdProblem)
        return;
    emit saveRequested(project, _editingName);
}

void MainContent::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool escape = event->key() == Qt::Key_Escape;
    if (_pages->currentWidget() == _form->parentWidget() && (enter || escape)) {
        if (enter)
            _saveProject();
        else
            emit cancelEditRequested();
        event->accept();
        return;
    }
    if (_pages->currentWidget() == _mainPage && _selectedProject && escape) {
        _selectProject(std::nullopt);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
