#include "onboarding/SelectProjectStep.h"

#include "async/Async.h"
#include "onboarding/OnboardingWizardState.h"
#include "platform/FolderPicker.h"
#include "platform/PlatformServices.h"
#include "widgets/ElidedLabel.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

StepPage *SelectProjectStep::make(OnboardingWizardState &state, const PlatformServices &platform)
{
    OnboardingWizardState *wizard = &state;
    return new SelectProjectStep(
        state.projectPath(), state.projectName(),
        [wizard](QString path, QString name) { wizard->onProjectSelected(std::move(path), std::move(name)); },
        platform.folderPicker);
}

bool SelectProjectStep::canProceed(const OnboardingWizardState &state) const
{
    return !state.projectPath().isEmpty() && !state.projectName().isEmpty();
}

SelectProjectStep::SelectProjectStep(QString projectPath, QString projectName,
                                     std::function<void(QString, QString)> onProjectSelected,
                                     FolderPicker *folderPicker, QWidget *parent)
    : StepPage(QStringLiteral("Select Your Project"),
               QStringLiteral("Choose a project folder where you will work with Claude."), parent),
      _onProjectSelected(std::move(onProjectSelected)), _folderPicker(folderPicker), _projectPath(std::move(projectPath))
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("selectProjectStep"));

    content()->addWidget(label(QStringLiteral("Project Folder"), "fieldLabel"));
    // One clickable tile: icon, what is chosen, a chevron.
    _tile = button(QString(), "tile", "folderTile");
    _tile->setAccessibleName(QStringLiteral("Choose a folder"));
    auto *tileLayout = new QHBoxLayout(_tile);
    tileLayout->setContentsMargins(14, 12, 12, 12);
    tileLayout->setSpacing(12);
    _tileIcon = new QLabel;
    _tileIcon->setFixedSize(26, 26);
    tileLayout->addWidget(_tileIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _tileTitle = label(QString(), nullptr, false);
    _tileTitle->setObjectName(QStringLiteral("folderTileTitle"));
    texts->addWidget(_tileTitle);
    _tilePath = new ElidedLabel(QString(), Qt::ElideRight);
    _tilePath->setObjectName(QStringLiteral("folderPath"));
    Theme::setRole(_tilePath, "monoSmall");
    texts->addWidget(_tilePath);
    tileLayout->addLayout(texts, 1);
    tileLayout->addWidget(iconLabel(Icons::Kind::chevronRight, 18, Theme::textDim));
    for (QLabel *part : _tile->findChildren<QLabel *>())
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    _tile->setMinimumHeight(64);
    connect(_tile, &QPushButton::clicked, this, [this] { Async::startDetached(_pickFolder(), QStringLiteral("Choosing a folder")); });
    content()->addWidget(_tile);

    _gitLine = new QWidget;
    _gitLine->setObjectName(QStringLiteral("gitLine"));
    auto *gitLayout = new QHBoxLayout(_gitLine);
    gitLayout->setContentsMargins(2, 0, 0, 0);
    gitLayout->setSpacing(8);
    _gitIcon = new QLabel;
    _gitIcon->setFixedSize(16, 16);
    gitLayout->addWidget(_gitIcon, 0, Qt::AlignTop);
    _gitText = label(QString(), "small");
    _gitText->setObjectName(QStringLiteral("gitText"));
    gitLayout->addWidget(_gitText, 1);
    content()->addWidget(_gitLine);

    content()->addSpacing(4);
    content()->addWidget(label(QStringLiteral("Project Name"), "fieldLabel"));
    _nameController = new QLineEdit(projectName);
    _nameController->setObjectName(QStringLiteral("projectNameField"));
    _nameController->setPlaceholderText(QStringLiteral("my-project"));
    _nameController->setAccessibleName(QStringLiteral("Project Name"));
    connect(_nameController, &QLineEdit::textEdited, this, &SelectProjectStep::_onNameChanged);
    content()->addWidget(_nameController);
    content()->addWidget(label(QStringLiteral("A friendly name to identify this project in the app."), "small"));

    QVBoxLayout *infoLayout = nullptr;
    QFrame *info = messageCard(Icons::Kind::lightbulb, Theme::advice, QStringLiteral("accent"), &infoLayout);
    infoLayout->addWidget(label(QStringLiteral("Claude will only be able to read and modify files within this folder."), "dim"));
    content()->addSpacing(4);
    content()->addWidget(info);
    content()->addStretch(1);

    if (!_projectPath.isEmpty())
        _checkGitRepo(_projectPath);
    _showFolder();
}

QWidget *SelectProjectStep::firstFocus() const
{
    return _tile;
}

void SelectProjectStep::sync(const OnboardingWizardState &state)
{
    if (state.projectPath() == _projectPath)
        return;
    _projectPath = state.projectPath();
    _showFolder();
}

QCoro::Task<> SelectProjectStep::_pickFolder()
{
    if (!_folderPicker)
        co_return;
    QPointer<SelectProjectStep> self(this);
    const std::optional<QString> chosen = co_await _folderPicker->pickFolder();
    if (!self || !chosen)
        co_return;
    const QString path = *chosen;
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Not an edit of the field: setText does not count as one.
    _nameController->setText(name);
    _projectPath = path;
    _checkGitRepo(path);
    if (_onProjectSelected)
        _onProjectSelected(path, name);
}

void SelectProjectStep::_checkGitRepo(const QString &path)
{
    _isGitRepo = QFileInfo(path + QStringLiteral("/.git")).isDir();
    _showFolder();
}

void SelectProjectStep::_onNameChanged(const QString &name)
{
    if (_onProjectSelected)
        _onProjectSelected(_projectPath, name);
}

void SelectProjectStep::_showFolder()
{
    const bool chosen = !_projectPath.isEmpty();
    _tileIcon->setPixmap(Icons::pixmap(chosen ? Icons::Kind::folder : Icons::Kind::folderOpen, 26,
                                       chosen ? Theme::running : Theme::accent));
    _tileTitle->setText(chosen ? QStringLiteral("Folder selected") : QStringLiteral("Choose a folder"));
    Theme::setTint(_tileTitle, chosen ? QStringLiteral("green") : QString());
    Theme::setRole(_tileTitle, chosen ? "projectName" : "heading");
    _tilePath->setText(_projectPath);
    _tilePath->setVisible(chosen);
    Theme::setTint(_tile, chosen ? QStringLiteral("green") : QString());
    _tile->setAccessibleName(chosen ? QStringLiteral("Folder selected: ") + _projectPath : QStringLiteral("Choose a folder"));

    _gitLine->setVisible(chosen);
    _gitIcon->setPixmap(_isGitRepo ? Icons::pixmap(Icons::Kind::checkCircle, 16, Theme::running)
                                   : Icons::pixmap(Icons::Kind::info, 16, Theme::advice));
    _gitText->setText(_isGitRepo ? QStringLiteral("Git repository detected")
                                 : QStringLiteral("Not a git repository (recommended for version control)"));
    Theme::setTint(_gitText, _isGitRepo ? QStringLiteral("green") : QStringLiteral("amber"));
}
