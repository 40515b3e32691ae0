#pragma once

#include <QString>

// Where the files the application keeps for one project live (its outbox of
// answers, for one): a folder of its own under the application's data folder.
// The project's name is the user's text; it never names a path by itself.
namespace ProjectDataFolder {

// <data folder>/projects/<fileName(projectName)>. dataFolder: the
// application's (SettingsManager::applicationSupportFolder(), else the
// fallback folder) when empty.
QString path(const QString &projectName, QString dataFolder = QString());

// The project's name as one file name: letters, digits, space, "-" and "_"
// kept, every other byte of its UTF-8 written as %XX ("." too, so no name
// becomes "." or ".."); an empty name is "%". Long names are cut and end with
// a hash of the whole name, so two never share a folder.
QString fileName(const QString &projectName);

} // namespace ProjectDataFolder
