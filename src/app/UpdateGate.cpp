#include "app/UpdateGate.h"

#include "app/ProjectBots.h"
#include "app/WindowControl.h"
#include "platform/DialogService.h"

#include <QPointer>

UpdateGate::UpdateGate(UpdateServiceConfig config, AppVersion *appVersion, UrlOpener *urlOpener, DialogService *dialogs,
                       ProjectBots &bots, WindowControl &window, QObject *parent)
    : QObject(parent), _checkTimeLimit(config.requestTimeout),
      _service(new UpdateService(std::move(config), appVersion, urlOpener, this)), _dialogs(dialogs), _bots(bots),
      _window(window)
{
}

UpdateGate::~UpdateGate() = default;

std::optional<QString> UpdateGate::trayLine() const
{
    if (!_requiredVersion)
        return std::nullopt;
    return _requiredVersion->isEmpty() ? QStringLiteral("Update required")
                                       : QStringLiteral("Update required: version ") + *_requiredVersion;
}

QCoro::Task<> UpdateGate::start()
{
    QPointer<UpdateGate> self(this);
    _service->onCheckCompleted = [self](const UpdateCheckResult &result) {
        if (self)
            self->_onCheckCompleted(result);
    };
    co_await _service->startPeriodicChecks();
}

void UpdateGate::stop()
{
    _service->stopPeriodicChecks();
}

void UpdateGate::openDownloadPage()
{
    if (_service->openDownloadPage() == UpdateService::OpenOutcome::notConfigured)
        emit noteRequested(QStringLiteral("Download page not configured"));
}

void UpdateGate::_onCheckCompleted(const UpdateCheckResult &result)
{
    _result = result;
    emit changed();
    if (result.status != UpdateStatus::updateRequired) {
        _firstCheck.complete();
        return;
    }
    // Once required, no later answer lifts it for the rest of the run.
    _requiredVersion = result.versionInfo ? result.versionInfo->version : QString();
    _bots.requireUpdate(result.versionInfo ? result.versionInfo->downloadUrl : QString());
    // Where a tray user looks: the tooltip and the menu, and the window with
    // the dialog over it: the window first, so that showing it does not
    // raise it above the dialog.
    emit updateRequired();
    // The bots are blocked by now: whatever starts next starts blocked.
    _firstCheck.complete();
    _window.show();
    _showDialog();
}

void UpdateGate::_showDialog()
{
    if (!_dialogs)
        return;
    UpdateRequiredPrompt prompt;
    if (_result && _result->versionInfo)
        prompt.releaseNotes = _result->versionInfo->releaseNotes;
    QPointer<UpdateGate> self(this);
    prompt.onDownload = [self] {
        if (self)
            self->openDownloadPage();
    };
    prompt.onQuit = [self] {
        if (self)
            emit self->quitRequested();
    };
    _dialogs->showUpdateRequired(std::move(prompt));
}
