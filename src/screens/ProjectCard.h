#pragma once

#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class ElidedLabel;
class QFrame;
class QLabel;
class QPushButton;

// One project in the list: a dot for the bot's state, the name and shortened
// path (and in red why its bot did not start), the start/stop button and a chevron. A click opens the project; a
// right-to-left drag with the mouse, or a two-finger horizontal scroll on a
// touchpad, slides the card aside over a red delete background and asks for
// the removal once it passes the threshold; the context menu asks the same.
class ProjectCard : public QWidget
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
        bool operator==(const View &) const = default;
    };

    // Share of the card's width a swipe must pass to count.
    static constexpr double swipeThreshold = 0.4;

    explicit ProjectCard(QWidget *parent = nullptr);

    void setView(const View &view);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    const View &view() const { return _view; }
    // How far the card is slid aside, in pixels (0: in its place).
    int swipeOffset() const { return _offset; }
    // Slides the card back to its place (after a refused removal).
    void snapBack();
    // Takes the card out of sight at once (its removal was accepted), and
    // brings it back in place (to show another project).
    void collapse();
    void restore();
    bool isCollapsed() const { return _collapsed; }

signals:
    void opened(const QString &name);
    void toggleRequested(const QString &name);
    void removeRequested(const QString &name);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void _setOffset(int offset);
    void _finishSwipe();
    int _threshold() const;

    View _view;
    bool _hasView = false;
    bool _collapsed = false;
    QFrame *_face;
    QLabel *_dot;
    ElidedLabel *_name;
    ElidedLabel *_path;
    ElidedLabel *_problem;
    QPushButton *_toggle;

    int _offset = 0;
    bool _pressed = false;
    bool _dragging = false;
    QPointF _pressPosition;
    double _wheelOffset = 0;
    QTimer _wheelEnd;
    QVariantAnimation _snap;
};
