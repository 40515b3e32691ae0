#include "settings/AutostartEntry.h"

#include "BuildConfig.h"
#include "platform/PrivateFolder.h"
#include "settings/LoginItemFile.h"
#include "settings/SettingsManager.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace AutostartEntry {

namespace {

// One "Key=value" line; a value is written as it is given.
QString keyLine(const QString &key, const QString &value)
{
    return key + QLatin1Char('=') + value + QLatin1Char('\n');
}

// Points the link at the program; true when it does.
bool makeLink(const QString &link, const QString &target)
{
    if (!PrivateFolder::make(QFileInfo(link).path()))
        return false;
    const QFileInfo existing(link);
    if (existing.isSymLink()) {
        if (existing.symLinkTarget() == target)
            return true;
        QFile::remove(link);
    } else if (existing.exists()) {
        return false; // not ours to replace
    }
    return QFile::link(target, link);
}

void removeLink()
{
    const QString link = linkPath();
    if (QFileInfo(link).isSymLink())
        QFile::remove(link);
}

class AutostartLoginItem : public LoginItem
{
public:
    explicit AutostartLoginItem(QString executablePath) : _executable(std::move(executablePath)) {}

    QCoro::Task<> update(bool enabled) override
    {
        if (!enabled) {
            LoginItemFile entry(&AutostartEntry::path, QByteArray());
            co_await entry.update(false);
            removeLink();
            co_return;
        }
        LoginItemFile entry(&AutostartEntry::path, desktopEntry(_prepareLaunchPath()));
        co_await entry.update(true);
    }

private:
    // The program itself, or the link to it (made now) when the launchers would
    // misread its path. Should even the link's path be misread (a home folder holding
    // such characters), the entry names the program, escaped as the Desktop
    // Entry rules say, which launchers that follow them read.
    QString _prepareLaunchPath() const
    {
        if (launchersReadAsIs(_executable)) {
            removeLink();
            return _executable;
        }
        const QString link = linkPath();
        if (!link.isEmpty() && launchersReadAsIs(link) && makeLink(link, _executable))
            return link;
        return _executable;
    }

    QString _executable;
};

} // namespace

QString path()
{
    return qEnvironmentVariable("HOME") + QStringLiteral("/.config/autostart/") + fileName;
}

QString linkPath()
{
    const QString folder = SettingsManager::applicationSupportFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Pendrel_Vost");
}

bool launchersReadAsIs(const QString &path)
{
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
        if (c == QLatin1Char('%') || c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('`')
            || c == QLatin1Char('$'))
            return false;
    }
    return true;
}

QString execArgument(const QString &launchPath)
{
    // Two layers: inside a quoted argument '"', '`', '$' and '\' need a backslash;
    // then the Exec value is a string, whose own escapes double that backslash.
    // A literal '%' is "%%" so it is not read as a field code.
    QString quoted;
    for (const QChar c : launchPath) {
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

QByteArray desktopEntry(const QString &launchPath)
{
    // Named and drawn as the application's own desktop entry is.
    const QString text = QStringLiteral("[Desktop Entry]\n")
                         + keyLine(QStringLiteral("Type"), QStringLiteral("Application"))
                         + keyLine(QStringLiteral("Name"), QStringLiteral("Pendrel Vost"))
                         + keyLine(QStringLiteral("Icon"), QString::fromUtf8(BuildConfig::appId))
                         + keyLine(QStringLiteral("Exec"), execArgument(launchPath))
                         + keyLine(QStringLiteral("Terminal"), QStringLiteral("false"))
                         + keyLine(QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true"));
    return text.toUtf8();
}

std::unique_ptr<LoginItem> create(const QString &executablePath)
{
    return std::make_unique<AutostartLoginItem>(executablePath);
}

} // namespace AutostartEntry
