#pragma once

#include <QString>

// The system clipboard (text only).
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    virtual void setText(QString text) = 0;
    virtual QString text() const = 0;
};
