#include "widgets/OptionSwitch.h"

#include "widgets/Theme.h"
#include "widgets/ToggleSwitch.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

OptionSwitch::OptionSwitch(const QString &name, const QString &key, QWidget *parent) : QWidget(parent)
{
    using namespace WidgetParts;
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    QLabel *title = label(name, "dim", false);
    row->addWidget(title, 1);
    _switch = new ToggleSwitch;
    _switch->setObjectName(key + QStringLiteral("Switch"));
    _switch->setAccessibleName(name);
    title->setBuddy(_switch);
    connect(_switch, &ToggleSwitch::clicked, this, &OptionSwitch::changed);
    row->addWidget(_switch);
    box->addLayout(row);
    _hint = label(QString(), "faint");
    _hint->setObjectName(key + QStringLiteral("Hint"));
    _hint->setContentsMargins(4, 0, 4, 0);
    _hint->hide();
    box->addWidget(_hint);
}

void OptionSwitch::setChecked(bool value)
{
    if (_switch->isChecked() != value)
        _switch->setChecked(value);
}

bool OptionSwitch::isChecked() const
{
    return _switch->isChecked();
}

void OptionSwitch::setHint(const QString &text, const QString &tint)
{
    if (_hint->text() != text)
        _hint->setText(text);
    Theme::setTint(_hint, tint);
    _hint->setVisible(!text.isEmpty());
}
