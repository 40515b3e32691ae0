#pragma once

#include <QWidget>

class QLabel;
class ToggleSwitch;

// One option of the main screen: its name and a switch on one line, and under
// them a short line saying what the switch's position means (hidden while it
// has nothing to say). Options stack one under the other the same way.
class OptionSwitch : public QWidget
{
    Q_OBJECT
public:
    // name: the option's text; key names the switch "<key>Switch" and the line "<key>Hint".
    OptionSwitch(const QString &name, const QString &key, QWidget *parent = nullptr);

    // Shows value without reporting it.
    void setChecked(bool value);
    bool isChecked() const;
    // "" hides the line; tint as Theme reads it ("" for the plain faint text).
    void setHint(const QString &text, const QString &tint = QString());

    ToggleSwitch *toggle() const { return _switch; }
    QLabel *hint() const { return _hint; }

signals:
    // The user flipped the switch.
    void changed(bool value);

private:
    ToggleSwitch *_switch;
    QLabel *_hint;
};
