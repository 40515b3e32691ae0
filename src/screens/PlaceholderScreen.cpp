#include "screens/PlaceholderScreen.h"

#include "app/DetachedTask.h"
#include "app/TrayvaneAppState.h"
#include "screens/Theme.h"
#include "telegram/BotManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel *label(const QString &text, const QString &objectName, const QColor &color = Theme::text, qreal scale = 1.0,
              bool bold = false)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

QPushButton *button(const QString &text, const QString &objectName, bool highlighted = false)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setDefault(highlighted);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

PlaceholderScreen::PlaceholderScreen(TrayvaneAppState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("placeholderScreen"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    connect(&state, &TrayvaneAppState::changed, this, &PlaceholderScreen::_scheduleRebuild);
    _rebuild();
}

void PlaceholderScreen::_scheduleRebuild()
{
    // Activity lines come in bursts: one rebuild per turn of the event loop.
    if (_rebuildPending)
        return;
    _rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        _rebuildPending = false;
        _rebuild();
    });
}

void PlaceholderScreen::_rebuild()
{
    if (_page)
        _page->deleteLater();
    _page = new QWidget(this);
    auto *page = new QVBoxLayout(_page);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(10);
    layout()->addWidget(_page);

    page->addWidget(label(QStringLiteral("Pendrel Vost"), QStringLiteral("appTitle"), Theme::text, 1.4, true));
    page->addWidget(label(QStringLiteral("Version ") + _state.currentVersion(), QStringLiteral("version"), Theme::textDim, 0.9));

    QString screen;
    if (_state.isLoading())
        screen = QStringLiteral("Loading...");
    else if (_state.showOnboarding())
        screen = QStringLiteral("The onboarding wizard belongs here.");
    else if (_state.editingProject())
        screen = _state.editingProject()->name.isEmpty()
                     ? QStringLiteral("The project form \"Add Project\" belongs here.")
                     : QStringLiteral("The project form \"Edit Project\" for ") + _state.editingProject()->name
                           + QStringLiteral(" belongs here.");
    else
        screen = QStringLiteral("The main screen belongs here.");
    page->addWidget(label(screen, QStringLiteral("screenName"), Theme::accentEnd.lighter(130), 1.05, true));
    page->addWidget(label(QStringLiteral("This is a temporary page. Projects can be started and stopped here and "
                                         "from the tray menu."),
                          QStringLiteral("placeholderNote"), Theme::textDim, 0.9));

    const auto &update = _state.updateResult();
    if (update && update->status == UpdateStatus::updateAvailable && update->versionInfo) {
        auto *row = new QHBoxLayout;
        row->addWidget(label(QStringLiteral("Update available: ") + update->versionInfo->version,
                             QStringLiteral("updateBanner"), Theme::warning), 1);
        auto *download = button(QStringLiteral("Download"), QStringLiteral("downloadUpdate"));
        connect(download, &QPushButton::clicked, this, [this] { startDetached(_state._openDownloadPage(), "Update"); });
        row->addWidget(download);
        page->addLayout(row);
    }
    if (!_state.claudeInstalled())
        page->addWidget(label(QStringLiteral("Claude CLI not found"), QStringLiteral("claudeMissing"), Theme::warning));

    const QList<ProjectConfig> projects = _state.settingsManager().settings().projects();
    if (!_state.isLoading() && projects.isEmpty())
        page->addWidget(label(QStringLiteral("No project configured"), QStringLiteral("noProjects"), Theme::textDim));
    for (const ProjectConfig &project : projects) {
        BotManager *manager = _state.botManagers().value(project.name);
        const bool running = manager && manager->isRunning();
        auto *row = new QHBoxLayout;
        row->addWidget(label((running ? QStringLiteral("● ") : QStringLiteral("○ ")) + project.name,
                             QStringLiteral("project:") + project.name, running ? Theme::running : Theme::text),
                       1);
        auto *toggle = button(running ? QStringLiteral("Stop") : QStringLiteral("Start"),
                              QStringLiteral("toggleBot:") + project.name);
        toggle->setEnabled(manager != nullptr);
        const QString name = project.name;
        connect(toggle, &QPushButton::clicked, this, [this, name] { _state._toggleBot(name); });
        row->addWidget(toggle);
        page->addLayout(row);
    }

    page->addStretch(1);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    if (!_state.isLoading() && _state.showOnboarding()) {
        auto *skip = button(QStringLiteral("Skip"), QStringLiteral("skipOnboarding"));
        connect(skip, &QPushButton::clicked, this, [this] { startDetached(_state._skipOnboarding(), "App"); });
        actions->addWidget(skip);
    }
    if (_state.editingProject()) {
        auto *close = button(QStringLiteral("Close"), QStringLiteral("cancelEdit"));
        connect(close, &QPushButton::clicked, this, [this] { _state._cancelEditProject(); });
        actions->addWidget(close);
    }
    page->addLayout(actions);
}

void PlaceholderScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.fillPath(path, Theme::panel);
    painter.setPen(QPen(Theme::panelBorder, 1));
    painter.drawPath(path);
}
