#include "screens/ProjectForm.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLineEdit *field(const char *objectName, const QString &hint, const QString &accessibleName)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    edit->setPlaceholderText(hint);
    edit->setAccessibleName(accessibleName);
    return edit;
}

// A small label above its field (_buildTextField), and the field's error
// line under it when it has one.
void addField(QVBoxLayout *layout, const QString &label, QWidget *fieldRow, QLineEdit *edit, QWidget *errorLine = nullptr)
{
    QLabel *caption = WidgetParts::label(label, "fieldLabel", false);
    caption->setBuddy(edit);
    layout->addWidget(caption);
    layout->addWidget(fieldRow);
    if (errorLine) {
        errorLine->hide();
        layout->addWidget(errorLine);
    }
    layout->addSpacing(4);
}

} // namespace

ProjectForm::ProjectForm(QWidget *parent) : QWidget(parent)
{
    using namespace WidgetParts;
    setObjectName(QStringLiteral("projectForm"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);

    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    QPushButton *back = iconButton(Icons::Kind::arrowLeft, Theme::text, QStringLiteral("Back"), "formBackButton");
    connect(back, &QPushButton::clicked, this, &ProjectForm::backRequested);
    top->addWidget(back);
    _title = label(QStringLiteral("Add Project"), "heading", false);
    _title->setObjectName(QStringLiteral("formTitle"));
    top->addWidget(_title, 1);
    outer->addLayout(top);

    // The fields scroll if the window is ever too short for them.
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *fields = new QWidget;
    auto *layout = new QVBoxLayout(fields);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(5);

    _name = field("nameField", QStringLiteral("My Project"), QStringLiteral("Project Name"));
    addField(layout, QStringLiteral("Project Name"), _name, _name);

    _path = field("pathField", QStringLiteral("/path/to/project"), QStringLiteral("Project Path"));
    auto *pathRow = new QWidget;
    auto *pathLayout = new QHBoxLayout(pathRow);
    pathLayout->setContentsMargins(0, 0, 0, 0);
    pathLayout->setSpacing(6);
    pathLayout->addWidget(_path, 1);
    QPushButton *browse = button(QStringLiteral("Browse..."), nullptr, "browseButton");
    connect(browse, &QPushButton::clicked, this, &ProjectForm::browseRequested);
    pathLayout->addWidget(browse);
    addField(layout, QStringLiteral("Project Path"), pathRow, _path);

    auto *section = iconHeading(Icons::Kind::robot, QStringLiteral("Telegram Bot"), Theme::accent);
    section->setContentsMargins(0, 6, 0, 2);
    layout->addLayout(section);

    _token = field("tokenField", QStringLiteral("123456789:ABCdefGHIjkl-MNOpqr"), QStringLiteral("Bot Token"));
    _token->setEchoMode(QLineEdit::Password);
    Theme::setRole(_token, "secret");
    // A token is typed as it is: no capitals, no predictions, no substitutions.
    _token->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    _tokenErrorLine = errorLine("tokenFieldError", &_tokenError);
    addField(layout, QStringLiteral("Bot Token"), _token, _token, _tokenErrorLine);

    _userId = field("userIdField", QStringLiteral("12345678"), QStringLiteral("User ID"));
    _userId->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText);
    _userIdErrorLine = errorLine("userIdFieldError", &_userIdError);
    addField(layout, QStringLiteral("User ID"), _userId, _userId, _userIdErrorLine);
    connect(_token, &QLineEdit::textEdited, this, [this] { _showError(_token, _tokenErrorLine, _tokenError, std::nullopt); });
    connect(_userId, &QLineEdit::textEdited, this,
            [this] { _showError(_userId, _userIdErrorLine, _userIdError, std::nullopt); });

    // Right under the fields, not at the window's bottom edge, where the
    // notices float.
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _delete = button(QStringLiteral("Delete"), "dangerText", "deleteButton");
    connect(_delete, &QPushButton::clicked, this, &ProjectForm::deleteRequested);
    QSizePolicy keepSpace = _delete->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    _delete->setSizePolicy(keepSpace);
    buttons->addWidget(_delete);
    buttons->addStretch(1);
    QPushButton *cancel = button(QStringLiteral("Cancel"), nullptr, "cancelButton");
    connect(cancel, &QPushButton::clicked, this, &ProjectForm::cancelRequested);
    buttons->addWidget(cancel);
    QPushButton *save = button(QStringLiteral("Save"), "primary", "saveButton");
    connect(save, &QPushButton::clicked, this, &ProjectForm::saveRequested);
    buttons->addWidget(save);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    layout->addStretch(1);
    scroll->setWidget(fields);
    outer->addWidget(scroll, 1);

    setTabOrder(back, _name);
    setTabOrder(_name, _path);
    setTabOrder(_path, browse);
    setTabOrder(browse, _token);
    setTabOrder(_token, _userId);
    setTabOrder(_userId, _delete);
    setTabOrder(_delete, cancel);
    setTabOrder(cancel, save);
    setEditing(false);
}

void ProjectForm::setFieldErrors(std::optional<QString> token, std::optional<QString> userId)
{
    _showError(_token, _tokenErrorLine, _tokenError, token);
    _showError(_userId, _userIdErrorLine, _userIdError, userId);
}

void ProjectForm::_showError(QLineEdit *field, QWidget *line, QLabel *text, const std::optional<QString> &error)
{
    text->setText(error.value_or(QString()));
    line->setVisible(error.has_value());
    Theme::setFlag(field, "error", error.has_value());
}

void ProjectForm::setEditing(bool editing)
{
    _title->setText(editing ? QStringLiteral("Edit Project") : QStringLiteral("Add Project"));
    _delete->setVisible(editing);
}
