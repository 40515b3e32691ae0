#include "screens/ProjectCard.h"

#include "widgets/ElidedLabel.h"
#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
// Movement below this many pixels is a click, not a drag.
constexpr int dragStart = 8;
} // namespace

ProjectCard::ProjectCard(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);

    _face = new QFrame(this);
    _face->setObjectName(QStringLiteral("cardFace"));
    Theme::setRole(_face, "card");
    auto *layout = new QHBoxLayout(_face);
    layout->setContentsMargins(12, 9, 8, 9);
    layout->setSpacing(10);

    _dot = new QLabel;
    _dot->setObjectName(QStringLiteral("statusDot"));
    _dot->setFixedSize(10, 10);
    layout->addWidget(_dot);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    _name = new ElidedLabel;
    Theme::setRole(_name, "projectName");
    _name->setObjectName(QStringLiteral("projectNameLabel"));
    texts->addWidget(_name);
    _path = new ElidedLabel(QString(), Qt::ElideLeft);
    _path->setObjectName(QStringLiteral("projectPathLabel"));
    Theme::setRole(_path, "small");
    texts->addWidget(_path);
    _problem = new ElidedLabel;
    _problem->setObjectName(QStringLiteral("projectProblemLabel"));
    Theme::setRole(_problem, "small");
    Theme::setTint(_problem, QStringLiteral("red"));
    _problem->hide();
    texts->addWidget(_problem);
    layout->addLayout(texts, 1);

    _toggle = WidgetParts::button(QString(), "round", "toggleButton");
    _toggle->setIconSize(QSize(16, 16));
    connect(_toggle, &QPushButton::clicked, this, [this] { emit toggleRequested(_view.name); });
    layout->addWidget(_toggle);
    layout->addWidget(WidgetParts::iconLabel(Icons::Kind::chevronRight, 16, Theme::textFaint));

    _wheelEnd.setSingleShot(true);
    _wheelEnd.setInterval(250);
    connect(&_wheelEnd, &QTimer::timeout, this, &ProjectCard::_finishSwipe);
    _snap.setDuration(140);
    _snap.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_snap, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { _setOffset(value.toInt()); });
}

QSize ProjectCard::sizeHint() const
{
    return _face->sizeHint();
}

QSize ProjectCard::minimumSizeHint() const
{
    return QSize(0, _face->minimumSizeHint().height());
}

void ProjectCard::setView(const View &view)
{
    const bool first = !_hasView;
    if (!first && view == _view)
        return;
    if (first || view.name != _view.name) {
        setObjectName(QStringLiteral("project_") + view.name);
        const bool unnamed = view.name.isEmpty();
        _name->setText(unnamed ? QStringLiteral("(unnamed)") : view.name);
        Theme::setRole(_name, unnamed ? "unnamed" : "projectName");
        setAccessibleName(unnamed ? QStringLiteral("(unnamed)") : view.name);
    }
    _path->setText(view.shortPath);
    if (first || view.problem != _view.problem) {
        _problem->setText(view.problem);
        _problem->setToolTip(view.problem);
        _problem->setVisible(!view.problem.isEmpty());
        updateGeometry();
    }
    if (first || view.running != _view.running) {
        QPixmap dot(QSize(10, 10) * 2);
        dot.setDevicePixelRatio(2);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(view.running ? Theme::running : Theme::idle);
        painter.drawEllipse(QRectF(1, 1, 8, 8));
        painter.end();
        _dot->setPixmap(dot);
        _toggle->setIcon(view.running ? Icons::icon(Icons::Kind::stop, Theme::danger, 16)
                                      : Icons::icon(Icons::Kind::play, Theme::running, 16));
        Theme::setTint(_toggle, view.running ? QStringLiteral("red") : QString());
        _toggle->setToolTip(view.running ? QStringLiteral("Stop bot") : QStringLiteral("Start bot"));
        _toggle->setAccessibleName(_toggle->toolTip());
    }
    _toggle->setEnabled(view.canToggle);
    _view = view;
    _hasView = true;
}

void ProjectCard::snapBack()
{
    _wheelEnd.stop();
    _wheelOffset = 0;
    _dragging = false;
    _pressed = false;
    _snap.stop();
    _snap.setStartValue(_offset);
    _snap.setEndValue(0);
    _snap.start();
}

void ProjectCard::collapse()
{
    _collapsed = true;
    _snap.stop();
    _wheelEnd.stop();
    hide();
}

void ProjectCard::restore()
{
    _collapsed = false;
    _snap.stop();
    _wheelEnd.stop();
    _wheelOffset = 0;
    _pressed = false;
    _dragging = false;
    _setOffset(0);
    show();
}

int ProjectCard::_threshold() const
{
    return std::max(1, int(width() * swipeThreshold));
}

void ProjectCard::_setOffset(int offset)
{
    offset = std::clamp(offset, 0, width());
    if (offset == _offset)
        return;
    _offset = offset;
    _face->move(-_offset, 0);
    update();
}

void ProjectCard::_finishSwipe()
{
    _wheelEnd.stop();
    _wheelOffset = 0;
    if (_offset >= _threshold()) {
        // The card stays aside: its owner removes it, or slides it back.
        emit removeRequested(_view.name);
        return;
    }
    snapBack();
}

void ProjectCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    _snap.stop();
    _pressed = true;
    _dragging = false;
    _pressPosition = event->globalPosition();
    event->accept();
}

void ProjectCard::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressed)
        return;
    const QPointF moved = event->globalPosition() - _pressPosition;
    if (!_dragging && std::abs(moved.x()) >= dragStart && std::abs(moved.x()) > std::abs(moved.y()))
        _dragging = true;
    if (_dragging)
        _setOffset(int(-moved.x()));
    event->accept();
}

void ProjectCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_pressed || event->button() != Qt::LeftButton)
        return;
    _pressed = false;
    if (_dragging) {
        _dragging = false;
        _finishSwipe();
    } else if (rect().contains(event->position().toPoint())) {
        emit opened(_view.name);
    }
    event->accept();
}

void ProjectCard::wheelEvent(QWheelEvent *event)
{
    // The fingers left the touchpad: the swipe ends where it is.
    if ((event->phase() == Qt::ScrollEnd || event->phase() == Qt::ScrollMomentum) && _wheelEnd.isActive()) {
        _finishSwipe();
        event->accept();
        return;
    }
    // Vertical scrolling belongs to the list.
    QPoint delta = event->pixelDelta();
    if (delta.isNull())
        delta = event->angleDelta() / 4;
    if (std::abs(delta.x()) <= std::abs(delta.y())) {
        event->ignore();
        return;
    }
    // A right-to-left gesture gives positive x deltas, or negative ones where
    // the system's "natural" scrolling inverts them.
    const int leftward = event->inverted() ? -delta.x() : delta.x();
    _snap.stop();
    _wheelOffset = std::max(0.0, _wheelOffset + leftward);
    _setOffset(int(_wheelOffset));
    // Without an end phase (a tilting wheel), a pause ends the swipe.
    _wheelEnd.start();
    event->accept();
}

void ProjectCard::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("projectMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *open = menu->addAction(QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("openProjectAction"));
    connect(open, &QAction::triggered, this, [this] { emit opened(_view.name); });
    QAction *remove = menu->addAction(Icons::icon(Icons::Kind::trash, Theme::danger, 16), QStringLiteral("Remove Project"));
    remove->setObjectName(QStringLiteral("removeProjectAction"));
    connect(remove, &QAction::triggered, this, [this] { emit removeRequested(_view.name); });
    menu->popup(event->globalPos());
    event->accept();
}

void ProjectCard::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit opened(_view.name);
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ProjectCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_offset > 0) {
        // The delete background, in the space the card has left.
        // Only where the card has gone: its face is translucent.
        const QRectF revealed(width() - _offset + 4, 0, _offset - 4, height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::danger);
        painter.drawRoundedRect(revealed, 12, 12);
        const int icon = 20;
        if (_offset > icon + 16)
            Icons::paint(painter, Icons::Kind::trash, QRectF(width() - icon - 18, (height() - icon) / 2.0, icon, icon),
                         Qt::white);
    }
}

void ProjectCard::focusInEvent(QFocusEvent *event)
{
    Theme::setFlag(_face, "focused", true);
    QWidget::focusInEvent(event);
}

void ProjectCard::focusOutEvent(QFocusEvent *event)
{
    Theme::setFlag(_face, "focused", false);
    QWidget::focusOutEvent(event);
}

void ProjectCard::resizeEvent(QResizeEvent *)
{
    _face->setGeometry(-_offset, 0, width(), height());
}
