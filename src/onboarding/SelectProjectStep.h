#pragma once

#include "onboarding/StepPage.h"

#include <QCoroTask>

#include <functional>

class ElidedLabel;
class FolderPicker;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The project folder (picked with the system's folder panel) and the
// project's name; advises when the folder is not a git repository.
class SelectProjectStep : public StepPage
{
    Q_OBJECT
public:
    SelectProjectStep(QString projectPath, QString projectName,
                      std::function<void(QString path, QString name)> onProjectSelected, FolderPicker *folderPicker,
                      QWidget *parent = nullptr);

    static StepPage *make(OnboardingWizardState &state, const PlatformServices &platform);
    // On once both a folder and a name are given.
    bool canProceed(const OnboardingWizardState &state) const override;
    // Shows the folder as the wizard now holds it; the name field keeps what
    // the user typed.
    void sync(const OnboardingWizardState &state) override;
    bool isGitRepo() const { return _isGitRepo; }

    QWidget *firstFocus() const override;

private:
    QCoro::Task<> _pickFolder();
    void _checkGitRepo(const QString &path);
    void _onNameChanged(const QString &name);
    void _showFolder();

    std::function<void(QString, QString)> _onProjectSelected;
    FolderPicker *_folderPicker;
    QString _projectPath;
    bool _isGitRepo = false;

    QPushButton *_tile;
    QLabel *_tileIcon;
    QLabel *_tileTitle;
    ElidedLabel *_tilePath;
    QWidget *_gitLine;
    QLabel *_gitIcon;
    QLabel *_gitText;
    QLineEdit *_nameController;
};
