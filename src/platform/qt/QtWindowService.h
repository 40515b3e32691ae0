#pragma once

#include "platform/WindowService.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// The application's one window: a frameless, translucent, always-on-top
// top-level widget that one content widget fills. The focus leaving the window
// and its dialogs is reported as blurred(); the close button is reported and ignored.
class QtWindowService : public WindowService
{
    Q_OBJECT
public:
    explicit QtWindowService(QObject *parent = nullptr);
    ~QtWindowService() override;

    QWidget *window() const { return _window.get(); }
    // Takes content in as the one widget that fills the window (an earlier one is deleted).
    void setContent(QWidget *content);
    // The content made the first time the window shows: a window that stays
    // hidden (most starts of a tray application) never builds its screens.
    void setContentMaker(std::function<QWidget *()> maker);
    // The content, made now when it is still to be made.
    QWidget *content();

    void show() override;
    void hide() override;
    void focus() override;
    void setSize(QSize size) override;
    void setPosition(QPoint position) override;
    void setTitleBarShown(bool shown) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _applyFlags(bool titleBar);
    bool _focusIsOurs() const;
    void _checkFocus();

    std::unique_ptr<QWidget> _window;
    QPointer<QWidget> _content;
    std::function<QWidget *()> _makeContent;
    QTimer *_focusCheck;
    bool _focused = false; // the window or one of its dialogs had the focus at the last check
};
