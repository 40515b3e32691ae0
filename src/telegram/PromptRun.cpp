#include "telegram/PromptRun.h"

#include "telegram/DynamicStatusMessage.h"

#include <QTimer>

#include <exception>

PromptRun::PromptRun(qint64 chatId, QString prompt, bool interactive)
    : chatId(chatId), prompt(std::move(prompt)), interactive(interactive)
{
}

PromptRun::~PromptRun()
{
    stopTyping();
    if (_status) {
        _status->cancel();
        _status->deleteLater();
    }
}

void PromptRun::setStatus(DynamicStatusMessage *status)
{
    if (_status) {
        _status->cancel();
        _status->deleteLater();
    }
    _status = status;
}

DynamicStatusMessage *PromptRun::status() const
{
    return _status.data();
}

void PromptRun::showProgress(const QString &text) const
{
    if (_status)
        _status->updateProgress(text);
}

void PromptRun::cancelStatus() const
{
    if (_status)
        _status->cancel();
}

QCoro::Task<> PromptRun::deleteStatus()
{
    _statusDeleted = true;
    if (!_status)
        co_return;
    co_await _status->deleteMessage();
}

QCoro::Task<> PromptRun::finishStatus(QString text) const
{
    if (!_status || _status->isDeleted())
        co_return;
    co_await _status->finish(std::move(text));
}

void PromptRun::startTyping(std::chrono::milliseconds interval, std::function<void()> tick)
{
    stopTyping();
    _typingTimer = std::make_unique<QTimer>();
    _typingTimer->setInterval(interval);
    QObject::connect(_typingTimer.get(), &QTimer::timeout, _typingTimer.get(), std::move(tick));
    _typingTimer->start();
}

void PromptRun::stopTyping()
{
    if (_typingTimer)
        _typingTimer->stop();
}

void PromptRun::track(QCoro::Task<> handler)
{
    _handlers.push_back(std::move(handler));
}

QCoro::Task<> PromptRun::settle()
{
    std::exception_ptr firstFailure;
    while (!_handlers.empty()) {
        QCoro::Task<> handler = std::move(_handlers.front());
        _handlers.pop_front();
        try {
            co_await std::move(handler);
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}
