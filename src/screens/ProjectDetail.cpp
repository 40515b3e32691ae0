#include "screens/ProjectDetail.h"

#include "screens/ActivityLogView.h"
#include "widgets/ElidedLabel.h"
#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

ProjectDetail::ProjectDetail(QWidget *parent) : QWidget(parent)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("projectDetail"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    QPushButton *back = iconButton(Icons::Kind::arrowLeft, Theme::text, QStringLiteral("Back"), "detailBackButton");
    connect(back, &QPushButton::clicked, this, &ProjectDetail::backRequested);
    top->addWidget(back);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    _name = new ElidedLabel;
    _name->setObjectName(QStringLiteral("detailName"));
    Theme::setRole(_name, "heading");
    texts->addWidget(_name);
    _path = new ElidedLabel(QString(), Qt::ElideLeft);
    _path->setObjectName(QStringLiteral("detailPath"));
    Theme::setRole(_path, "small");
    texts->addWidget(_path);
    top->addLayout(texts, 1);
    QPushButton *edit = iconButton(Icons::Kind::pencil, Theme::textDim, QStringLiteral("Edit project"), "editProjectButton");
    connect(edit, &QPushButton::clicked, this, &ProjectDetail::editRequested);
    top->addWidget(edit);
    layout->addLayout(top);

    _toggle = button(QString(), "primary", "detailToggleButton");
    _toggle->setMinimumHeight(38);
    connect(_toggle, &QPushButton::clicked, this, &ProjectDetail::toggleRequested);
    layout->addWidget(_toggle);
    _problemLine = errorLine("detailProblem", &_problem);
    _problemLine->hide();
    layout->addWidget(_problemLine);

    auto *heading = new QHBoxLayout;
    heading->addWidget(label(QStringLiteral("Activity Log"), "heading", false), 1);
    QPushButton *clear = button(QStringLiteral("Clear"), "text", "clearLogsButton");
    connect(clear, &QPushButton::clicked, this, &ProjectDetail::clearRequested);
    heading->addWidget(clear);
    layout->addLayout(heading);

    auto *logArea = new QWidget;
    _logPages = new QStackedLayout(logArea);
    _noActivity = label(QStringLiteral("No activity yet"), "dim");
    _noActivity->setObjectName(QStringLiteral("noActivityLabel"));
    _noActivity->setAlignment(Qt::AlignCenter);
    _logPages->addWidget(_noActivity);
    _log = new ActivityLogView;
    _logPages->addWidget(_log);
    layout->addWidget(logArea, 1);
}

void ProjectDetail::update(const View &view)
{
    _name->setText(view.name.isEmpty() ? QStringLiteral("(unnamed)") : view.name);
    _path->setText(view.shortPath);
    if (!_hasView || view.running != _shownRunning) {
        _toggle->setText(view.running ? QStringLiteral("Stop") : QStringLiteral("Start"));
        _toggle->setIcon(Icons::icon(view.running ? Icons::Kind::stop : Icons::Kind::play, Qt::white, 16));
        Theme::setRole(_toggle, view.running ? "danger" : "primary");
        _shownRunning = view.running;
        _hasView = true;
    }
    _toggle->setEnabled(view.canToggle);
    _problem->setText(view.problem);
    _problemLine->setVisible(!view.problem.isEmpty());
    _logPages->setCurrentWidget(view.lines.isEmpty() ? static_cast<QWidget *>(_noActivity) : _log);
    _log->setLines(view.lines);
}
