#pragma once

#include "async/CompletionSignal.h"
#include "update/UpdateCheckResult.h"
#include "update/UpdateService.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

class AppVersion;
class DialogService;
class ProjectBots;
class UrlOpener;
class WindowControl;

// The version check as the application acts on it: keeps the last result for
// the window, and once an answer requires an update, blocks every bot for the
// rest of the run, says so in the tray and opens the update-required dialog
// over the window. Without a window or dialogs (a run without a screen) the
// bots are blocked all the same.
class UpdateGate : public QObject
{
    Q_OBJECT
public:
    UpdateGate(UpdateServiceConfig config, AppVersion *appVersion, UrlOpener *urlOpener, DialogService *dialogs,
               ProjectBots &bots, WindowControl &window, QObject *parent = nullptr);
    ~UpdateGate() override;

    UpdateService &service() const { return *_service; }
    // The last check's outcome, failed ones included; none before the first answer.
    const std::optional<UpdateCheckResult> &result() const { return _result; }
    // The running application's version, as the update service knows it.
    QString currentVersion() const { return _service->currentVersion; }
    bool isRequired() const { return _requiredVersion.has_value(); }
    // The tray's first line once an update was required ("Update required:
    // version 2.0.0"), for the rest of the run; none before.
    std::optional<QString> trayLine() const;

    // Reads the version, then checks at once and periodically; every result
    // is acted on as it comes.
    QCoro::Task<> start();
    // Completes once the first check has had its say (an answer acted on, or
    // its failure), which the check's time limit bounds.
    CompletionSignal firstCheck() const { return _firstCheck; }
    std::chrono::milliseconds checkTimeLimit() const { return _checkTimeLimit; }
    void stop();

    // The last answer's download address, else the build's download page; a
    // build with neither says so in the activity log.
    void openDownloadPage();

signals:
    // A check ended: the window shows its result.
    void changed();
    // An update became required: the tray's tooltip and menu say so.
    void updateRequired();
    // The dialog's "Quit".
    void quitRequested();
    // A line for the activity log.
    void noteRequested(const QString &message);

private:
    void _onCheckCompleted(const UpdateCheckResult &result);
    void _showDialog();

    std::chrono::milliseconds _checkTimeLimit;
    UpdateService *_service;
    DialogService *_dialogs;
    ProjectBots &_bots;
    WindowControl &_window;
    std::optional<UpdateCheckResult> _result;
    // The version the answer that required the update named ("" when none).
    // Kept for the rest of the run, as the block is.
    std::optional<QString> _requiredVersion;
    CompletionSignal _firstCheck;
};
