#pragma once

#include <QLabel>

// A one-line label that cuts its text with an ellipsis when it does not fit,
// instead of growing its layout. text() stays the whole text, which is also
// the tooltip while it is cut.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = QString(), Qt::TextElideMode mode = Qt::ElideRight,
                         QWidget *parent = nullptr);

    void setText(const QString &text);
    // What is drawn at the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _updateToolTip();

    Qt::TextElideMode _mode;
};
