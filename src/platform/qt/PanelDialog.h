#pragma once

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A modal dialog drawn as the application's own dark, rounded panel over the
// window: a title (with an optional icon), the body's lines, and a row of
// buttons on the right, the last one highlighted.
class PanelDialog : public QDialog
{
    Q_OBJECT
public:
    PanelDialog(QWidget *window, const QString &title, const QIcon &titleIcon = QIcon());

    QLabel *addText(const QString &text, const QString &objectName);
    // Smaller, dimmer text below the body.
    void addNote(const QString &text, const QString &objectName);
    QPushButton *addButton(const QString &label, const QString &objectName, bool highlighted = false);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *_body;
    QHBoxLayout *_buttons;
};
