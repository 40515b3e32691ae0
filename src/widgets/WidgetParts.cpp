#include "widgets/WidgetParts.h"

#include "widgets/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace WidgetParts {

QLabel *label(const QString &text, const char *role, bool wrap)
{
    auto *result = new QLabel(text);
    result->setWordWrap(wrap);
    result->setTextFormat(Qt::PlainText);
    if (role)
        Theme::setRole(result, role);
    return result;
}

QLabel *iconLabel(Icons::Kind kind, int size, const QColor &color)
{
    auto *result = new QLabel;
    result->setPixmap(Icons::pixmap(kind, size, color));
    result->setFixedSize(size, size);
    return result;
}

QFrame *card(QVBoxLayout **layout, int margin, int spacing)
{
    auto *frame = new QFrame;
    Theme::setRole(frame, "card");
    auto *box = new QVBoxLayout(frame);
    box->setContentsMargins(margin, margin, margin, margin);
    box->setSpacing(spacing);
    if (layout)
        *layout = box;
    return frame;
}

QPushButton *button(const QString &text, const char *role, const char *objectName)
{
    auto *result = new QPushButton(text);
    result->setObjectName(QLatin1String(objectName));
    result->setCursor(Qt::PointingHandCursor);
    result->setAutoDefault(false);
    if (role)
        Theme::setRole(result, role);
    return result;
}

QPushButton *iconButton(Icons::Kind kind, const QColor &color, const QString &toolTip, const char *objectName,
                        int iconSize)
{
    QPushButton *result = button(QString(), "icon", objectName);
    result->setIcon(Icons::icon(kind, color, iconSize));
    result->setIconSize(QSize(iconSize, iconSize));
    result->setToolTip(toolTip);
    result->setAccessibleName(toolTip);
    return result;
}

QWidget *numberedStep(int number, const QString &text)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel *badge = label(QString::number(number), "stepNumber", false);
    badge->setAlignment(Qt::AlignCenter);
    layout->addWidget(badge, 0, Qt::AlignTop);
    layout->addWidget(label(text), 1);
    return row;
}

QWidget *checkedItem(const QString &text)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(iconLabel(Icons::Kind::checkCircle, 18, Theme::running), 0, Qt::AlignTop);
    layout->addWidget(label(text), 1);
    return row;
}

QFrame *separator()
{
    auto *line = new QFrame;
    Theme::setRole(line, "separator");
    return line;
}

QHBoxLayout *iconHeading(Icons::Kind kind, const QString &text, const QColor &iconColor)
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(kind, 20, iconColor));
    layout->addWidget(label(text, "heading"), 1);
    return layout;
}

QFrame *commandBox(const QString &command, QWidget *trailing)
{
    auto *box = new QFrame;
    Theme::setRole(box, "commandBox");
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(10, 6, trailing ? 4 : 10, 6);
    QLabel *text = label(command, "command", true);
    text->setObjectName(QStringLiteral("installCommand"));
    makeSelectable(text);
    layout->addWidget(text, 1);
    if (trailing)
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    return box;
}

QFrame *messageCard(Icons::Kind kind, const QColor &iconColor, const QString &tint, QVBoxLayout **texts)
{
    auto *frame = new QFrame;
    Theme::setRole(frame, "card");
    Theme::setTint(frame, tint);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(iconLabel(kind, 22, iconColor), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    row->addLayout(column, 1);
    if (texts)
        *texts = column;
    return frame;
}

QWidget *errorLine(const char *objectName, QLabel **text)
{
    auto *row = new QWidget;
    row->setObjectName(QLatin1String(objectName) + QStringLiteral("Line"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(iconLabel(Icons::Kind::error, 15, Theme::danger), 0, Qt::AlignTop);
    QLabel *message = label(QString(), nullptr);
    message->setObjectName(QLatin1String(objectName));
    Theme::setTint(message, QStringLiteral("red"));
    layout->addWidget(message, 1);
    *text = message;
    return row;
}

void makeSelectable(QLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
}

} // namespace WidgetParts
