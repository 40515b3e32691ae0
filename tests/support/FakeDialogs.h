#pragma once

#include "platform/DialogService.h"

#include <QList>
#include <QStringList>

// Answers questions from a queue of prepared answers (no answer left: cancel),
// and keeps the update-required dialogs it was asked to open, so a test can
// press their buttons.
class FakeDialogs : public DialogService
{
public:
    QList<bool> answers;
    QStringList asked; // "title|text|cancel|confirm" for each question, in order
    QList<UpdateRequiredPrompt> updateRequired; // every update-required dialog opened, in order
    bool hasWindow = true; // false: nothing can be shown

    QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel, QString confirmLabel) override
    {
        if (!hasWindow)
            co_return false;
        asked << QStringList{title, text, cancelLabel, confirmLabel}.join(QLatin1Char('|'));
        co_return answers.isEmpty() ? false : answers.takeFirst();
    }

    bool showUpdateRequired(UpdateRequiredPrompt prompt) override
    {
        if (!hasWindow)
            return false;
        updateRequired << std::move(prompt);
        return true;
    }
};
