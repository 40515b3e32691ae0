#pragma once

#include <QCoroTask>
#include <QString>

// Modal questions shown over the window.
class DialogService
{
public:
    virtual ~DialogService() = default;

    // A question with two buttons, the confirming one highlighted. True only when
    // that one was chosen: cancelling, clicking outside, or having no window to
    // show it in all answer false.
    virtual QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel, QString confirmLabel) = 0;
};
