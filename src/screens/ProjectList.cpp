#include "screens/ProjectList.h"

#include "widgets/OptionSwitch.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

ProjectList::ProjectList(QWidget *parent) : QWidget(parent)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("projectList"));
    _pages = new QStackedLayout(this);

    _empty = new QWidget;
    _empty->setObjectName(QStringLiteral("emptyProjects"));
    auto *emptyLayout = new QVBoxLayout(_empty);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(iconLabel(Icons::Kind::folder, 44, Theme::textFaint), 0, Qt::AlignHCenter);
    QLabel *none = label(QStringLiteral("No projects configured"), "dim");
    none->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(none);
    // After "Skip" in the wizard this is the whole window: the way on is here.
    emptyLayout->addSpacing(6);
    QPushButton *add = button(QStringLiteral("Add Project"), "primary", "addProjectButton");
    connect(add, &QPushButton::clicked, this, &ProjectList::addProjectRequested);
    emptyLayout->addWidget(add, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    _pages->addWidget(_empty);

    _filled = new QWidget;
    auto *filledLayout = new QVBoxLayout(_filled);
    filledLayout->setContentsMargins(0, 0, 0, 0);
    filledLayout->setSpacing(8);
    // The options, one under the other.
    auto *options = new QVBoxLayout;
    options->setSpacing(6);
    _skipPermissions = new OptionSwitch(QStringLiteral("Skip permission prompts"), QStringLiteral("skipPermissions"));
    connect(_skipPermissions, &OptionSwitch::changed, this, &ProjectList::skipPermissionsChanged);
    options->addWidget(_skipPermissions);
    _startBotsAtLaunch = new OptionSwitch(QStringLiteral("Start bots at launch"), QStringLiteral("startBotsAtLaunch"));
    connect(_startBotsAtLaunch, &OptionSwitch::changed, this, &ProjectList::startBotsAtLaunchChanged);
    options->addWidget(_startBotsAtLaunch);
    _formattedAnswers = new OptionSwitch(QStringLiteral("Formatted answers"), QStringLiteral("formattedAnswers"));
    connect(_formattedAnswers, &OptionSwitch::changed, this, &ProjectList::formattedAnswersChanged);
    options->addWidget(_formattedAnswers);
    filledLayout->addLayout(options);

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("projectScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    auto *cardsHolder = new QWidget;
    _cardLayout = new QVBoxLayout(cardsHolder);
    _cardLayout->setContentsMargins(0, 0, 6, 0);
    _cardLayout->setSpacing(8);
    _cardLayout->addStretch(1);
    _scroll->setWidget(cardsHolder);
    filledLayout->addWidget(_scroll, 1);
    _pages->addWidget(_filled);
}

ProjectCard *ProjectList::_addCard()
{
    auto *card = new ProjectCard;
    connect(card, &ProjectCard::opened, this, &ProjectList::opened);
    connect(card, &ProjectCard::toggleRequested, this, &ProjectList::toggleRequested);
    connect(card, &ProjectCard::removeRequested, this, &ProjectList::removeRequested);
    _cardLayout->insertWidget(_cardLayout->count() - 1, card);
    card->show(); // now, not on the layout's next turn
    _cards << card;
    return card;
}

void ProjectList::update(const QList<ProjectCard::View> &projects, const Options &options)
{
    _pages->setCurrentWidget(projects.isEmpty() ? _empty : _filled);
    _skipPermissions->setChecked(options.skipPermissions);
    _skipPermissions->setHint(options.skipPermissions ? skippingHint : askingHint);
    _startBotsAtLaunch->setChecked(options.startBotsAtLaunch);
    // Off, it matters only to a user who relies on the login item.
    if (options.startBotsAtLaunch)
        _startBotsAtLaunch->setHint(launchStartHint);
    else
        _startBotsAtLaunch->setHint(options.autoStart ? noLaunchStartHint : QString(), QStringLiteral("amber"));
    _formattedAnswers->setChecked(options.formattedAnswers);
    while (_cards.size() > projects.size()) {
        ProjectCard *card = _cards.takeLast();
        card->hide();
        card->deleteLater();
    }
    while (_cards.size() < projects.size())
        _addCard();
    for (qsizetype i = 0; i < projects.size(); ++i) {
        ProjectCard *card = _cards[i];
        // A card taken away for a removal, or slid aside, comes back in place
        // when it is to show another project.
        if (card->isCollapsed() || (card->swipeOffset() > 0 && card->view().name != projects[i].name))
            card->restore();
        card->setView(projects[i]);
    }
}

ProjectCard *ProjectList::card(const QString &name) const
{
    for (ProjectCard *card : _cards) {
        if (card->view().name == name)
            return card;
    }
    return nullptr;
}
