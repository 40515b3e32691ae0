#include "settings/LaunchAgent.h"

namespace {

// The path goes into XML text: a "&" or "<" in a folder name would otherwise make
// the file unreadable for launchd, or change what it reads.
QString xmlEscaped(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return escaped;
}

} // namespace

namespace LaunchAgent {

QString path()
{
    return qEnvironmentVariable("HOME") + QStringLiteral("/Library/LaunchAgents") + QLatin1Char('/') + label
           + QStringLiteral(".plist");
}

QByteArray plist(const QString &executablePath)
{
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"
                       "<dict>\n"
                       "    <key>Label</key>\n"
                       "    <string>")
        + label
        + QStringLiteral("</string>\n"
                         "    <key>ProgramArguments</key>\n"
                         "    <array>\n"
                         "        <string>")
        + xmlEscaped(executablePath)
        + QStringLiteral("</string>\n"
                         "    </array>\n"
                         "    <key>RunAtLoad</key>\n"
                         "    <true/>\n"
                         "    <key>KeepAlive</key>\n"
                         "    <false/>\n"
                         "</dict>\n"
                         "</plist>\n");
    return text.toUtf8();
}

std::unique_ptr<LoginItemFile> create(const QString &executablePath)
{
    return std::make_unique<LoginItemFile>(&LaunchAgent::path, plist(executablePath));
}

} // namespace LaunchAgent
