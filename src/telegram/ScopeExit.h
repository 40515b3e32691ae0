#pragma once

#include <functional>
#include <utility>

// Runs a function when the scope it lives in ends, however it ends (normal
// return, exception, or a coroutine finishing).
class ScopeExit
{
public:
    explicit ScopeExit(std::function<void()> onExit) : _onExit(std::move(onExit)) {}
    ~ScopeExit()
    {
        if (_onExit)
            _onExit();
    }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    std::function<void()> _onExit;
};
