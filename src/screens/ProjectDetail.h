#pragma once

#include <QStringList>
#include <QWidget>

class ActivityLogView;
class ElidedLabel;
class QLabel;
class QPushButton;
class QStackedLayout;

// One project's page: back, its name and path, edit; the full-width start or
// stop button, with why the bot did not start under it; the activity log
// with "Clear".
class ProjectDetail : public QWidget
{
    Q_OBJECT
public:
    struct View
    {
        QString name;
        QString shortPath;
        bool running = false;
        bool canToggle = true;
        QString problem; // why the bot's last start failed ("" when it did not)
        QStringList lines;
    };

    explicit ProjectDetail(QWidget *parent = nullptr);

    void update(const View &view);
    ActivityLogView *log() const { return _log; }

signals:
    void backRequested();
    void editRequested();
    void toggleRequested();
    void clearRequested();

private:
    ElidedLabel *_name;
    ElidedLabel *_path;
    QPushButton *_toggle;
    QWidget *_problemLine;
    QLabel *_problem;
    QStackedLayout *_logPages;
    QLabel *_noActivity;
    ActivityLogView *_log;
    bool _shownRunning = false;
    bool _hasView = false;
};
