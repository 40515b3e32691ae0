#pragma once

#include "settings/LoginItem.h"

#include <QByteArray>

#include <functional>

// A login item that is one file: written whole when enabled, deleted when not.
class LoginItemFile : public LoginItem
{
public:
    // path is asked on every update, since it follows the home folder at that time.
    LoginItemFile(std::function<QString()> path, QByteArray content);

    QCoro::Task<> update(bool enabled) override;

    QString path() const { return _path(); }
    const QByteArray &content() const { return _content; }

private:
    std::function<QString()> _path;
    QByteArray _content;
};
