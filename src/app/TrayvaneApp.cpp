#include "app/TrayvaneApp.h"

TrayvaneApp::TrayvaneApp(TrayvaneAppState::Dependencies dependencies) : _dependencies(std::move(dependencies)) {}

TrayvaneApp::~TrayvaneApp()
{
    if (_state)
        _state->dispose();
}

TrayvaneAppState *TrayvaneApp::createState()
{
    if (_state || !_dependencies)
        return _state.get();
    _state = std::make_unique<TrayvaneAppState>(std::move(*_dependencies));
    _dependencies.reset();
    _state->initState();
    return _state.get();
}
