#include "app/AppEntry.h"

#include "screens/PlaceholderScreen.h"

#include <QCoreApplication>

namespace {

TrayvaneAppState::Dependencies dependencies(QtPlatform &platform, AppOptions options)
{
    TrayvaneAppState::Dependencies deps;
    deps.platform = platform.services();
    deps.botEnvironment = std::move(options.bots);
    deps.update = std::move(options.update);
    // Ending the event loop lets main return: every object is torn down in order.
    deps.exit = [](int status) { QCoreApplication::exit(status); };
    return deps;
}

} // namespace

AppEntry::AppEntry(AppOptions options) : _root(dependencies(_platform, std::move(options)))
{
    // The window exists, hidden and at its normal size, before anything is shown in it.
    QWidget *window = _platform.window.window();
    window->setWindowState(Qt::WindowNoState);
    window->resize(TrayvaneAppState::normalWindowSize);
    window->hide();

    _state = _root.createState();
    // The window's content: the root screen.
    _platform.window.setContent(new PlaceholderScreen(*_state, window));
}

AppEntry::~AppEntry() = default;
