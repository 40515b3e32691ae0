#pragma once

#include "platform/DialogService.h"

#include <QList>
#include <QStringList>

// Answers questions from a queue of prepared answers (no answer left: cancel).
class FakeDialogs : public DialogService
{
public:
    QList<bool> answers;
    QStringList asked; // "title|text|cancel|confirm" for each question, in order

    QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel, QString confirmLabel) override
    {
        asked << QStringList{title, text, cancelLabel, confirmLabel}.join(QLatin1Char('|'));
        co_return answers.isEmpty() ? false : answers.takeFirst();
    }
};
