#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The form that adds or edits a project: name, path (with "Browse..."), bot
// token (hidden behind "•") and user ID, with Delete, Cancel and Save. It holds
// the four fields and nothing else; what they hold and what the buttons do is
// up to the main screen.
class ProjectForm : public QWidget
{
    Q_OBJECT
public:
    explicit ProjectForm(QWidget *parent = nullptr);

    QLineEdit *nameField() const { return _name; }
    QLineEdit *pathField() const { return _path; }
    QLineEdit *tokenField() const { return _token; }
    QLineEdit *userIdField() const { return _userId; }

    // "Add Project" without a delete button, or "Edit Project" with one.
    void setEditing(bool editing);
    // Why the token or the user ID cannot be saved, under its field (none:
    // nothing to say). Editing a field takes its message away.
    void setFieldErrors(std::optional<QString> token, std::optional<QString> userId);

signals:
    void backRequested();
    void browseRequested();
    void deleteRequested();
    void cancelRequested();
    void saveRequested();

private:
    static void _showError(QLineEdit *field, QWidget *line, QLabel *text, const std::optional<QString> &error);

    QLabel *_title;
    QLineEdit *_name;
    QLineEdit *_path;
    QLineEdit *_token;
    QLineEdit *_userId;
    QWidget *_tokenErrorLine;
    QLabel *_tokenError;
    QWidget *_userIdErrorLine;
    QLabel *_userIdError;
    QPushButton *_delete;
};
