#pragma once

#include <QWidget>

class QVBoxLayout;

// The common frame of a wizard page: a title, a line under it, then the page's
// own content added to layout().
class StepPage : public QWidget
{
    Q_OBJECT
public:
    StepPage(const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    // The control that takes the focus when the page is shown (null: none).
    virtual QWidget *firstFocus() const { return nullptr; }

    // The page sits between equal margins, in line with the wizard's bars;
    // a scroll bar, while one shows, takes its width from the right one.
    static constexpr int sideMargin = 20;
    void setScrollBarWidth(int width);

protected:
    QVBoxLayout *content() const { return _content; }

private:
    QVBoxLayout *_content;
};
