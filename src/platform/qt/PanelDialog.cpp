#include "platform/qt/PanelDialog.h"

#include "widgets/Theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

PanelDialog::PanelDialog(QWidget *window, const QString &title, const QIcon &titleIcon) : QDialog(window)
{
    setWindowTitle(title);
    // Over an always-on-top window, the dialog must be kept on top as well.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(300);
    setMaximumWidth(340);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    if (!titleIcon.isNull()) {
        auto *icon = new QLabel;
        icon->setObjectName(QStringLiteral("titleIcon"));
        icon->setPixmap(titleIcon.pixmap(20, 20));
        titleRow->addWidget(icon);
    }
    auto *titleLabel = new QLabel(title);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setProperty("role", QStringLiteral("heading"));
    titleRow->addWidget(titleLabel, 1);
    layout->addLayout(titleRow);

    _body = new QVBoxLayout;
    _body->setSpacing(8);
    layout->addLayout(_body);

    _buttons = new QHBoxLayout;
    _buttons->setSpacing(8);
    _buttons->addStretch(1);
    layout->addSpacing(4);
    layout->addLayout(_buttons);
}

QLabel *PanelDialog::addText(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    _body->addWidget(label);
    return label;
}

void PanelDialog::addNote(const QString &text, const QString &objectName)
{
    // Smaller and dimmer than the text above it, as the theme draws such notes.
    QLabel *label = addText(text, objectName);
    label->setProperty("role", QStringLiteral("small"));
}

QPushButton *PanelDialog::addButton(const QString &label, const QString &objectName, bool highlighted)
{
    auto *button = new QPushButton(label);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setDefault(highlighted);
    if (highlighted) {
        // The theme's primary button: bold, and sized for it.
        button->setProperty("role", QStringLiteral("primary"));
        button->setFocus();
    }
    _buttons->addWidget(button);
    return button;
}

void PanelDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(path, Theme::panel);
    painter.setPen(QPen(Theme::panelBorder, 1));
    painter.drawPath(path);
}
