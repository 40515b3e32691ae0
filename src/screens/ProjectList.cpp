#include "screens/ProjectList.h"

#include "widgets/Theme.h"
#include "widgets/ToggleSwitch.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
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
    auto *switchBox = new QVBoxLayout;
    switchBox->setSpacing(2);
    const auto addSwitch = [&](const QString &text, const QString &name) {
        auto *switchRow = new QHBoxLayout;
        switchRow->setContentsMargins(4, 0, 4, 0);
        QLabel *switchLabel = label(text, "dim", false);
        switchRow->addWidget(switchLabel, 1);
        auto *toggle = new ToggleSwitch;
        toggle->setObjectName(name);
        toggle->setAccessibleName(switchLabel->text());
        switchLabel->setBuddy(toggle);
        switchRow->addWidget(toggle);
        switchBox->addLayout(switchRow);
        return toggle;
    };
    _switch = addSwitch(QStringLiteral("Skip permission prompts"), QStringLiteral("skipPermissionsSwitch"));
    connect(_switch, &ToggleSwitch::clicked, this, [this](bool checked) { emit skipPermissionsChanged(checked); });
    _switchHint = label(QString(), "faint");
    _switchHint->setObjectName(QStringLiteral("skipPermissionsHint"));
    _switchHint->setContentsMargins(4, 0, 4, 0);
    switchBox->addWidget(_switchHint);
    switchBox->addSpacing(4);
    _formattedSwitch = addSwitch(QStringLiteral("Formatted answers"), QStringLiteral("formattedAnswersSwitch"));
    connect(_formattedSwitch, &ToggleSwitch::clicked, this, [this](bool checked) { emit formattedAnswersChanged(checked); });
    filledLayout->addLayout(switchBox);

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

void ProjectList::update(const QList<ProjectCard::View> &projects, bool skipPermissions, bool formattedAnswers)
{
    _pages->setCurrentWidget(projects.isEmpty() ? _empty : _filled);
    if (_switch->isChecked() != skipPermissions)
        _switch->setChecked(skipPermissions);
    if (_formattedSwitch->isChecked() != formattedAnswers)
        _formattedSwitch->setChecked(formattedAnswers);
    _switchHint->setText(skipPermissions ? skippingHint : askingHint);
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
