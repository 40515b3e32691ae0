#include "settings/LoginItemFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

LoginItemFile::LoginItemFile(std::function<QString()> path, QByteArray content)
    : _path(std::move(path)), _content(std::move(content))
{
}

QCoro::Task<> LoginItemFile::update(bool enabled)
{
    const QString file = _path();
    if (!enabled) {
        if (QFileInfo::exists(file))
            QFile::remove(file);
        co_return;
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder))
        co_return;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return;
    out.write(_content);
    out.close();
}
