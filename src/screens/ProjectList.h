#pragma once

#include "screens/ProjectCard.h"

#include <QList>
#include <QWidget>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class ToggleSwitch;

// The list of projects: the "Skip permission prompts" switch and one card per
// project in the settings' order; or, without projects, a folder icon and
// "No projects configured". Cards are reused across updates, so an update
// costs little and keeps the focus and the scroll position.
class ProjectList : public QWidget
{
    Q_OBJECT
public:
    explicit ProjectList(QWidget *parent = nullptr);

    void update(const QList<ProjectCard::View> &projects, bool skipPermissions);
    ProjectCard *card(const QString &name) const;
    const QList<ProjectCard *> &cards() const { return _cards; }

signals:
    void skipPermissionsChanged(bool value);
    void opened(const QString &name);
    void toggleRequested(const QString &name);
    void removeRequested(const QString &name);

private:
    ProjectCard *_addCard();

    QStackedLayout *_pages;
    QWidget *_empty;
    QWidget *_filled;
    ToggleSwitch *_switch;
    QScrollArea *_scroll;
    QVBoxLayout *_cardLayout;
    QList<ProjectCard *> _cards;
};
