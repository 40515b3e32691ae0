#pragma once

#include "platform/Clipboard.h"

// The system clipboard through QClipboard.
class QtClipboard : public Clipboard
{
public:
    void setText(QString text) override;
    QString text() const override;
};
