#pragma once

#include "platform/FolderPicker.h"

// Answers with the folder a test chose beforehand (none: the user cancels).
class FakeFolderPicker : public FolderPicker
{
public:
    std::optional<QString> nextFolder;
    int shown = 0;

    QCoro::Task<std::optional<QString>> pickFolder() override
    {
        ++shown;
        co_return nextFolder;
    }
};
