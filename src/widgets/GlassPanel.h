#pragma once

#include <QWidget>

// The rounded, translucent panel every screen is drawn on. The window itself
// is transparent, so the corners outside the panel show the desktop.
class GlassPanel : public QWidget
{
    Q_OBJECT
public:
    explicit GlassPanel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
