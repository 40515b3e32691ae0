#pragma once

#include <QObject>

class QLabel;
class QLineEdit;
class Spinner;

// A small spinner and a green check-circle at the end of a text field, inside
// its frame; the field's text stops short of them. The owner shows one or the
// other (or neither).
class TrailingIndicator : public QObject
{
    Q_OBJECT
public:
    explicit TrailingIndicator(QLineEdit *field);

    Spinner *spinner() const { return _spinner; }
    QLabel *check() const { return _check; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();

    QLineEdit *_field;
    Spinner *_spinner;
    QLabel *_check;
};
