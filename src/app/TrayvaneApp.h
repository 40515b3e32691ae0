#pragma once

#include "app/TrayvaneAppState.h"

#include <QPointer>

// The root of the application. It holds what the controller will need until the
// state object is made, and tears that object down when it goes away itself.
class TrayvaneApp
{
public:
    explicit TrayvaneApp(TrayvaneAppState::Dependencies dependencies);
    ~TrayvaneApp();
    TrayvaneApp(const TrayvaneApp &) = delete;
    TrayvaneApp &operator=(const TrayvaneApp &) = delete;

    // Makes the one state object and runs its initState (start-up begins and
    // goes on in the background). Called once.
    TrayvaneAppState *createState();
    TrayvaneAppState *state() const { return _state.get(); }

private:
    std::optional<TrayvaneAppState::Dependencies> _dependencies;
    std::unique_ptr<TrayvaneAppState> _state;
};
