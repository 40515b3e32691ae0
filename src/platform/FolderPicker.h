#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The system's panel for choosing a folder.
class FolderPicker
{
public:
    virtual ~FolderPicker() = default;

    // The chosen folder's absolute path, or none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder() = 0;
};
