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
        // A copy: co_return of a member would move it out (QCoro 0.8 forwards any lvalue).
        const std::optional<QString> folder = nextFolder;
        co_return folder;
    }
};
