#pragma once

#include "screens/ProjectCard.h"

#include <QList>
#include <QWidget>

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class ToggleSwitch;

// The list of projects: the "Skip permission prompts" switch, with a line
// saying what its position means, the "Formatted answers" switch, and one card per project in the settings'
// order; or, without projects, a folder icon, "No projects configured" and
// an "Add Project" button. Cards are reused across updates, so an update
// costs little and keeps the focus and the scroll position.
class ProjectList : public QWidget
{
    Q_OBJECT
public:
    explicit ProjectList(QWidget *parent = nullptr);

    void update(const QList<ProjectCard::View> &projects, bool skipPermissions, bool formattedAnswers);
    ProjectCard *card(const QString &name) const;
    const QList<ProjectCard *> &cards() const { return _cards; }

    // What each position of the switch means.
    static inline const QString skippingHint = QStringLiteral("Claude runs tools without asking");
    static inline const QString askingHint =
        QStringLiteral("Claude asks you in Telegram before it changes files or runs commands");

signals:
    void skipPermissionsChanged(bool value);
    void formattedAnswersChanged(bool value);
    void addProjectRequested();
    void opened(const QString &name);
    void toggleRequested(const QString &name);
    void removeRequested(const QString &name);

private:
    ProjectCard *_addCard();

    QStackedLayout *_pages;
    QWidget *_empty;
    QWidget *_filled;
    ToggleSwitch *_switch;
    QLabel *_switchHint;
    ToggleSwitch *_formattedSwitch;
    QScrollArea *_scroll;
    QVBoxLayout *_cardLayout;
    QList<ProjectCard *> _cards;
};
