#pragma once

#include <QString>

// The user's home folder: HOME, else USERPROFILE, else whenUnset (by
// default the empty text, so paths built on it become relative to the
// working folder).
QString homeFolder(const QString &whenUnset = QString());
