#include "X11Windows.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(5000))
        return {};
    return process.readAllStandardOutput();
}

int field(const QByteArray &info, const char *name)
{
    const QRegularExpression pattern(QStringLiteral("^\\s*%1:\\s*(\\d+)").arg(QLatin1String(name)),
                                     QRegularExpression::MultilineOption);
    return pattern.match(QString::fromLatin1(info)).captured(1).toInt();
}

} // namespace

namespace X11Windows {

std::optional<Window> viewable(const QString &title)
{
    const QByteArray wanted = "\"" + title.toUtf8() + "\": (\"";
    const QByteArray tree = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    for (const QByteArray &line : tree.split('\n')) {
        if (!line.contains(wanted))
            continue;
        const QString id = QString::fromLatin1(line.trimmed().split(' ').first());
        const QByteArray info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        if (!info.contains("Map State: IsViewable"))
            continue;
        Window window{id, QSize(field(info, "Width"), field(info, "Height")), {}};
        // "_NET_WM_ICON(CARDINAL) = \n\tIcon (16 x 16):\n..." and so on for each size; without
        // -len xprop reads only the first few.
        const QString icon = QString::fromLatin1(run(
            QStringLiteral("xprop"),
            {QStringLiteral("-id"), id, QStringLiteral("-len"), QStringLiteral("67108864"), QStringLiteral("_NET_WM_ICON")}));
        static const QRegularExpression size(QStringLiteral("Icon \\((\\d+) x (\\d+)\\)"));
        for (auto match = size.globalMatch(icon); match.hasNext();) {
            const QRegularExpressionMatch m = match.next();
            window.iconSizes << QSize(m.captured(1).toInt(), m.captured(2).toInt());
        }
        return window;
    }
    return std::nullopt;
}

} // namespace X11Windows
