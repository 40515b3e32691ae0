#pragma once

#include <QFile>
#include <QString>

// Folders that hold the user's settings, tokens and logs are closed to
// everyone but their owner from the moment they exist.
namespace PrivateFolder {

inline constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Like mkpath, but every folder it creates (the missing parents too) is made
// with mode 0700. Folders that exist already keep their mode. True when path is
// a folder afterwards.
bool make(const QString &path);

} // namespace PrivateFolder
