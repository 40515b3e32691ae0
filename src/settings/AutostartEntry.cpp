#include "settings/AutostartEntry.h"

#include "BuildConfig.h"

namespace AutostartEntry {

QString path()
{
    return qEnvironmentVariable("HOME") + QStringLiteral("/.config/autostart/") + fileName;
}

QString execArgument(const QString &executablePath)
{
    // Two layers: inside a quoted argument '"', '`', '$' and '\' need a backslash;
    // then the Exec value is a string, whose own escapes double that backslash.
    // A literal '%' is "%%" so it is not read as a field code.
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QByteArray desktopEntry(const QString &executablePath)
{
    // Named and drawn as the application's own desktop entry is.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Pendrel Vost\n"
                                        "Icon=")
                         + QString::fromUtf8(BuildConfig::appId) + QStringLiteral("\nExec=")
                         + execArgument(executablePath)
                         + QStringLiteral("\n"
                                          "Terminal=false\n"
                                          "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

std::unique_ptr<LoginItemFile> create(const QString &executablePath)
{
    return std::make_unique<LoginItemFile>(&AutostartEntry::path, desktopEntry(executablePath));
}

} // namespace AutostartEntry
