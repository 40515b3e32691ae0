#pragma once

#include <QWidget>

class QLabel;

// The main screen's header: the logo, "Pendrel Vost" with the version under
// it, and the status badge ("No projects", "Stopped" or "2/3 running").
class MainHeader : public QWidget
{
    Q_OBJECT
public:
    explicit MainHeader(QWidget *parent = nullptr);

    // running: bots running; managers: entries in the bot-manager map.
    void update(const QString &version, int running, int managers);

    static QString badgeText(int running, int managers);

private:
    QLabel *_version;
    QLabel *_badge;
};
