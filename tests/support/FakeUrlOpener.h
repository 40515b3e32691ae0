#pragma once

#include "platform/UrlOpener.h"

#include <QCoroTimer>
#include <QList>

#include <chrono>

// Opens nothing; records what it was asked to open. With a delay, each answer
// comes after that long, as a real opener's may.
class FakeUrlOpener : public UrlOpener
{
public:
    bool openable = true;
    std::chrono::milliseconds delay{0};
    QList<QUrl> opened;

    QCoro::Task<bool> canOpen(QUrl) override
    {
        co_await wait();
        co_return openable;
    }
    QCoro::Task<bool> open(QUrl url) override
    {
        co_await wait();
        if (!openable)
            co_return false;
        opened << url;
        co_return true;
    }

private:
    QCoro::Task<> wait() const
    {
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
    }
};
