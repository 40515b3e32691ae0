#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// "Update available (v1.2.3)" with a "Download" button.
class UpdateBanner : public QFrame
{
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget *parent = nullptr);

    void setVersion(const QString &version);

signals:
    void downloadRequested();

private:
    QLabel *_text;
};
