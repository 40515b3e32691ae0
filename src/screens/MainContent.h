#pragma once

#include "app/BotManagerMap.h"
#include "settings/ProjectConfig.h"
#include "update/UpdateCheckResult.h"

#include <QCoroTask>
#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ClaudeWarning;
class FolderPicker;
class MainHeader;
class ProjectDetail;
class ProjectForm;
class ProjectList;
class QStackedLayout;
class QVBoxLayout;
class SettingsManager;
class Spinner;
class UpdateBanner;

// What the main screen is given: the controller's state and the callbacks
// through which every change goes back to it.
struct MainContentInputs
{
    const SettingsManager *settingsManager = nullptr;
    const BotManagerMap *botManagers = nullptr;
    bool isLoading = false;
    const QHash<QString, QStringList> *projectLogs = nullptr;
    std::optional<ProjectConfig> editingProject;
    bool claudeInstalled = true;
    std::function<void(QString name)> onToggleBot;
    std::function<void(QString name)> onClearLogs;
    std::function<void(bool value)> onSkipPermissionsChanged;
    std::function<void(ProjectConfig project, std::optional<QString> oldName)> onSaveProject;
    std::function<void(QString name)> onDeleteProject;
    std::function<void()> onCancelEdit;
    std::function<void()> onRecheckClaude;
    std::function<void(ProjectConfig project)> onEditProject;
    std::function<void()> onAddProject; // the empty list's "Add Project"
    std::optional<UpdateCheckResult> updateResult;
    std::function<void()> onDownloadUpdate;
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

    static QString _shortenPath(const QString &path);

    QCoro::Task<> _pickProjectPath();
    void _saveProject();

signals:
    // A short notice for the bar at the bottom of the window.
    void noticeRequested(const QString &text);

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
    bool _isRunning(const QString &name) const;
    QString _startProblem(const QString &name) const;
    const QList<ProjectConfig> &_projects() const;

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
