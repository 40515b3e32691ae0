#pragma once

#include "screens/ProjectCard.h"

#include <QList>
#include <QWidget>

class OptionSwitch;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// The list of projects: the options ("Skip permission prompts", "Start bots
// at launch", "Formatted answers"), each with a line saying what its position means, and one card
// per project in the settings' order; or, without projects, a folder icon,
// "No projects configured" and an "Add Project" button. Cards are reused
// across updates, so an update costs little and keeps the focus and the
// scroll position.
class ProjectList : public QWidget
{
    Q_OBJECT
public:
    // The options' values, as the settings hold them.
    struct Options
    {
        bool skipPermissions = false;
        bool startBotsAtLaunch = false;
        bool autoStart = false; // says what "Start bots at launch" off means
        bool formattedAnswers = false;
    };

    explicit ProjectList(QWidget *parent = nullptr);

    void update(const QList<ProjectCard::View> &projects, const Options &options);
    ProjectCard *card(const QString &name) const;
    const QList<ProjectCard *> &cards() const { return _cards; }

    // What each position of the switch means.
    static inline const QString skippingHint = QStringLiteral("Claude runs tools without asking");
    static inline const QString askingHint =
        QStringLiteral("Claude asks you in Telegram before it changes files or runs commands");
    static inline const QString launchStartHint = QStringLiteral("Bots left running start again at the next launch");
    // While the application starts at login: it comes back, its bots do not.
    static inline const QString noLaunchStartHint =
        QStringLiteral("Bots will not start by themselves after a restart");

signals:
    void skipPermissionsChanged(bool value);
    void startBotsAtLaunchChanged(bool value);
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
    OptionSwitch *_skipPermissions;
    OptionSwitch *_startBotsAtLaunch;
    OptionSwitch *_formattedAnswers;
    QScrollArea *_scroll;
    QVBoxLayout *_cardLayout;
    QList<ProjectCard *> _cards;
};
