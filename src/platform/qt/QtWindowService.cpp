#include "platform/qt/QtWindowService.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

QtWindowService::QtWindowService(QObject *parent)
    : WindowService(parent), _window(std::make_unique<QWidget>()), _focusCheck(new QTimer(this))
{
    // The focus passes through "no window" on its way from one window to the
    // next: judge it once it has settled.
    _focusCheck->setSingleShot(true);
    _focusCheck->setInterval(50);
    connect(_focusCheck, &QTimer::timeout, this, &QtWindowService::_checkFocus);
    connect(qApp, &QApplication::focusWindowChanged, _focusCheck, qOverload<>(&QTimer::start));
    _window->setObjectName(QStringLiteral("appWindow"));
    _window->setWindowTitle(QStringLiteral("Pendrel Vost"));
    auto *layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _applyFlags(false);
    _window->installEventFilter(this);
}

QtWindowService::~QtWindowService()
{
    if (_window)
        _window->removeEventFilter(this);
}

void QtWindowService::setContent(QWidget *content)
{
    if (_content)
        _content->deleteLater();
    _content = content;
    if (content) {
        content->setParent(_window.get());
        _window->layout()->addWidget(content);
        // A child added to a window on screen stays hidden until told.
        if (_window->isVisible())
            content->show();
    }
}

void QtWindowService::setContentMaker(std::function<QWidget *()> maker)
{
    _makeContent = std::move(maker);
    // Start-up may have shown the window already (no tray to wait for, no
    // project yet): its content is made now, not at a show that has passed.
    if (_window->isVisible())
        content();
}

QWidget *QtWindowService::content()
{
    if (!_content && _makeContent)
        setContent(std::exchange(_makeContent, nullptr)());
    return _content;
}

void QtWindowService::_applyFlags(bool titleBar)
{
    const bool wasVisible = _window->isVisible();
    if (titleBar) {
        // The window is all there is: a normal window with a title bar, not
        // kept above everything else.
        _window->setAttribute(Qt::WA_TranslucentBackground, false);
        _window->setWindowFlags(Qt::Window);
    } else {
        // The screens draw their own rounded, translucent panel.
        _window->setAttribute(Qt::WA_TranslucentBackground, true);
        _window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    }
    // Changing the flags hides a window.
    if (wasVisible)
        _window->show();
}

void QtWindowService::show()
{
    content();
    const Qt::WindowStates state = _window->windowState();
    if (state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        _window->setWindowState(state & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    _window->show();
    _window->raise();
}

void QtWindowService::hide()
{
    _focused = false;
    _window->hide();
}

void QtWindowService::focus()
{
    _window->raise();
    _window->activateWindow();
}

void QtWindowService::setSize(QSize size)
{
    // Exactly this size: the layout of whatever the window shows never
    // widens it (it sets the window's minimum size only where none is set).
    _window->setFixedSize(size);
}

void QtWindowService::setPosition(QPoint position)
{
    _window->move(position);
}

void QtWindowService::setTitleBarShown(bool shown)
{
    _applyFlags(shown);
}

bool QtWindowService::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window.get()) {
        if (event->type() == QEvent::Close) {
            event->ignore();
            emit closeRequested();
            return true;
        }
    }
    return WindowService::eventFilter(watched, event);
}

bool QtWindowService::_focusIsOurs() const
{
    // The window itself, or one of its own dialogs (a question, the folder picker):
    // the user is still working in it.
    for (QWidget *active = QApplication::activeWindow(); active; active = active->parentWidget()) {
        if (active == _window.get())
            return true;
    }
    return false;
}

void QtWindowService::_checkFocus()
{
    const bool ours = _focusIsOurs();
    const bool lost = _focused && !ours && _window->isVisible();
    _focused = ours;
    if (lost)
        emit blurred();
}
