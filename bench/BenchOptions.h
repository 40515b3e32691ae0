#pragma once

#include <QStringList>

// The value of "--name N" on a benchmark's command line, or fallback when it is
// missing or not a positive number.
inline int intOption(const QStringList &args, const char *name, int fallback)
{
    const qsizetype at = args.indexOf(QLatin1String(name));
    if (at < 0 || at + 1 >= args.size())
        return fallback;
    const int value = args.at(at + 1).toInt();
    return value > 0 ? value : fallback;
}
