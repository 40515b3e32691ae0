/*
 * Keeps clipboard text in a plain member, which a test can preset or inspect.
 */
#pragma once

#include "platform/Clipboard.h"

class FakeClipboard : public Clipboard
{
public:
    QString content;

    void setText(QString text) override { content = std::move(text); }
    QString text() const override { return content; }
};
