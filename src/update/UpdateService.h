#pragma once

#include "update/UpdateCheckResult.h"

#include <QCoroTask>
#include <QStringList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppVersion;
class QNetworkAccessManager;
class UrlOpener;

// Where and how often the version is asked. The defaults are the product's;
// tests point the server at a local fake and shorten the timings.
struct UpdateServiceConfig
{
    QString apiServer;    // the maker's API server base address; "" when not configured
    QString downloadPage; // opened when no answer names a download address; "" when not configured
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)}; // the whole exchange
    std::chrono::milliseconds checkInterval{std::chrono::hours(24)};
    qint64 maxAnswerBytes = 64 * 1024;

    static UpdateServiceConfig fromBuild();
};

// Asks the maker's server which version is current and which is the oldest
// still allowed, once at start and then periodically, and compares the answer
// with the running application's version.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    enum class OpenOutcome { opened, refused, notConfigured };

    UpdateService(UpdateServiceConfig config, AppVersion *appVersion, UrlOpener *urlOpener,
                  QObject *parent = nullptr);
    ~UpdateService() override;

    // The running application's version: "1.0.0" until init() has read it.
    QString currentVersion = QStringLiteral("1.0.0");
    // Called after every check, failed ones included.
    std::function<void(const UpdateCheckResult &)> onCheckCompleted;

    // Reads the application's own version; throws when the platform cannot tell.
    QCoro::Task<> init();
    // init(), then one check started at once and one at every tick of the timer.
    // Completes when the timer is set, usually before the first answer.
    QCoro::Task<> startPeriodicChecks();
    // Ends the periodic checks; a check under way finishes.
    void stopPeriodicChecks();
    bool periodicChecksRunning() const { return _checkTimer != nullptr; }
    QCoro::Task<UpdateCheckResult> checkForUpdates();
    // The last answer's download address, else the default download page.
    OpenOutcome openDownloadPage();

    const std::optional<UpdateCheckResult> &lastResult() const { return _lastResult; }
    QUrl endpoint() const;

    // The comparison rules: dotted decimal numbers of any size, a piece that is
    // not an integer counts as 0, and only the first three positions are compared.
    UpdateStatus _compareVersions(const VersionInfo &info) const;
    static bool _isVersionLessThan(const QStringList &a, const QStringList &b);
    // Each piece as the shortest decimal text of its number ("0" when it is none).
    static QStringList _parseVersion(const QString &text);
    // The server's answer, or none when it is unusable.
    static std::optional<VersionInfo> _parseVersionInfo(const QByteArray &body);

private:
    QCoro::Task<std::optional<VersionInfo>> _fetchVersionInfo();
    void _startCheckDetached();

    UpdateServiceConfig _config;
    AppVersion *_appVersion;
    UrlOpener *_urlOpener;
    std::shared_ptr<QNetworkAccessManager> _network;
    QPointer<QTimer> _checkTimer;
    std::optional<UpdateCheckResult> _lastResult;
};
