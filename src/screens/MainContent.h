#pragma once

#include "settings/ProjectConfig.h"
#include "update/UpdateCheckResult.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <optional>

class ClaudeWarning;
class FolderPicker;
class MainHeader;
class ProjectDetail;
class ProjectForm;
class ProjectList;
class QStackedLayout;
class QVBoxLayout;
class Spinner;
class UpdateBanner;

// One project's bot, as the main screen shows it.
struct BotView
{
    bool running = false;
    QString startProblem; // why its last start failed ("" when it did not)
    // A start at launch failed and is tried again this often (zero: it is not).
    std::chrono::milliseconds retryEvery{0};
};

// What the main screen is given: the controller's state, as plain values.
// Every change goes back through the screen's signals.
struct MainContentInputs
{
    bool isLoading = false;
    QList<ProjectConfig> projects;          // in the settings' order
    QHash<QString, BotView> bots;           // by project name; a project without a bot manager has none
    QHash<QString, QStringList> projectLogs; // newest line first
    std::optional<ProjectConfig> editingProject;
    bool claudeInstalled = true;
    bool skipPermissions = false;
    bool startBotsAtLaunch = false;
    bool autoStart = false;
    bool formattedAnswers = false;
    std::optional<UpdateCheckResult> updateResult;
    QString currentVersion;
};

// The main screen: while loading a spinner; while a project is being added or
// edited the project form; otherwise the update banner (when an update is
// available), the header, the claude warning (while claude is missing), and
// the project list or one project's detail page. It keeps only the form's
// fields, the name the edited project had, and which project is open; the
// rest comes with every setInputs().
class MainContent : public QWidget
{
    Q_OBJECT
public:
    explicit MainContent(FolderPicker *folderPicker, QWidget *parent = nullptr);
    ~MainContent() override;

    // The screen receives new inputs: refills the form when the edited project
    // changed, then shows the new state.
    void setInputs(MainContentInputs inputs);
    const MainContentInputs &inputs() const { return _inputs; }

    const std::optional<QString> &selectedProject() const { return _selectedProject; }
    const std::optional<QString> &editingName() const { return _editingName; }

    // ".../parent/folder" for a long path, "Not set" for none.
    static QString shortenPath(const QString &path);

signals:
    // A short notice for the bar at the bottom of the window.
    void noticeRequested(const QString &text);
    void toggleBotRequested(const QString &name);
    void clearLogsRequested(const QString &name);
    void skipPermissionsChanged(bool value);
    void startBotsAtLaunchChanged(bool value);
    void formattedAnswersChanged(bool value);
    // The form's project, and the name it had when the form opened (none: a new project).
    void saveRequested(const ProjectConfig &project, const std::optional<QString> &oldName);
    void deleteRequested(const QString &name);
    void cancelEditRequested();
    void recheckClaudeRequested();
    void editRequested(const ProjectConfig &project);
    // The empty list's "Add Project".
    void addProjectRequested();
    void downloadUpdateRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    void _buildMainPage();
    void _buildProjectList();
    void _buildProjectDetail(const QString &name);
    void _updateFormFromProject(const std::optional<ProjectConfig> &project);
    void _selectProject(std::optional<QString> name);
    void _removeProject(const QString &name);
    QCoro::Task<> _pickProjectPath();
    void _saveProject();
    bool _isRunning(const QString &name) const;
    QString _startProblem(const QString &name) const;
    // "every 5 minutes", "every 30 seconds".
    static QString _every(std::chrono::milliseconds interval);

    FolderPicker *_folderPicker;
    MainContentInputs _inputs;
    std::optional<QString> _editingName;
    std::optional<QString> _selectedProject;

    QStackedLayout *_pages;
    Spinner *_spinner;
    ProjectForm *_form;
    QWidget *_mainPage;
    QVBoxLayout *_mainLayout;
    UpdateBanner *_banner;
    MainHeader *_header;
    ClaudeWarning *_warning;
    QStackedLayout *_bodyPages;
    ProjectList *_list;
    ProjectDetail *_detail;
};
