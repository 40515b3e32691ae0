#include "update/UpdateService.h"

#include "BuildConfig.h"
#include "claude/JsonFields.h"
#include "claude/LenientJson.h"
#include "network/NetworkAccess.h"
#include "platform/AppVersion.h"
#include "platform/UrlOpener.h"

#include <QNetworkRequest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <exception>

namespace {

// Only web addresses may be opened for the user: a broken or hostile answer
// must not make the application open a local file or another program's scheme.
bool isWebAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

std::optional<QString> textField(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return JsonFields::textOf(*it);
}

} // namespace

UpdateServiceConfig UpdateServiceConfig::fromBuild()
{
    UpdateServiceConfig config;
    config.apiServer = QString::fromUtf8(BuildConfig::makerApiServer);
    config.downloadPage = QString::fromUtf8(BuildConfig::downloadPage);
    return config;
}

UpdateService::UpdateService(UpdateServiceConfig config, AppVersion *appVersion, UrlOpener *urlOpener, QObject *parent)
    : QObject(parent), _config(std::move(config)), _appVersion(appVersion), _urlOpener(urlOpener),
      _network(NetworkAccess::make())
{
}

UpdateService::~UpdateService() = default;

QUrl UpdateService::endpoint() const
{
    QString base = _config.apiServer.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty())
        return QUrl();
    return QUrl(base + QStringLiteral("/v1/app/version"));
}

QCoro::Task<> UpdateService::init()
{
    if (!_appVersion)
        co_return;
    QPointer<UpdateService> self(this);
    const QString version = co_await _appVersion->version();
    if (self)
        currentVersion = version;
}

QCoro::Task<> UpdateService::startPeriodicChecks()
{
    QPointer<UpdateService> self(this);
    co_await init();
    if (!self)
        co_return;
    _startCheckDetached();
    stopPeriodicChecks();
    auto *timer = new QTimer(this);
    timer->setInterval(_config.checkInterval);
    connect(timer, &QTimer::timeout, this, &UpdateService::_startCheckDetached);
    timer->start();
    _checkTimer = timer;
}

void UpdateService::stopPeriodicChecks()
{
    if (!_checkTimer)
        return;
    _checkTimer->stop();
    _checkTimer->deleteLater();
    _checkTimer = nullptr;
}

void UpdateService::_startCheckDetached()
{
    [](QPointer<UpdateService> self) -> QCoro::Task<> {
        try {
            if (self)
                co_await self->checkForUpdates();
        } catch (const std::exception &) {
            // A check reports its failures as a result; nothing else can reach here.
        }
    }(this);
}

QCoro::Task<UpdateCheckResult> UpdateService::checkForUpdates()
{
    QPointer<UpdateService> self(this);
    UpdateCheckResult result; // checkFailed, without an answer
    const std::optional<VersionInfo> info = co_await _fetchVersionInfo();
    if (!self)
        co_return result;
    if (info) {
        result.status = _compareVersions(*info);
        result.versionInfo = info;
    }
    _lastResult = result;
    if (onCheckCompleted) {
        const auto callback = onCheckCompleted;
        callback(result);
    }
    co_return result;
}

QCoro::Task<std::optional<VersionInfo>> UpdateService::_fetchVersionInfo()
{
    const QUrl url = endpoint();
    if (!url.isValid())
        co_return std::nullopt; // no server configured: nothing is asked

    // The limit covers the whole exchange, so a server that trickles its answer
    // cannot keep the check open; a version answer is a few hundred bytes, so
    // reading stops at the size limit.
    const NetworkAccess::Answer answer =
        co_await NetworkAccess::get(_network, QNetworkRequest(url), _config.requestTimeout, _config.maxAnswerBytes);
    if (answer.timedOut || answer.tooLarge || answer.error != QNetworkReply::NoError || answer.httpStatus != 200)
        co_return std::nullopt;
    co_return _parseVersionInfo(answer.body);
}

std::optional<VersionInfo> UpdateService::_parseVersionInfo(const QByteArray &body)
{
    // Read as every peer's JSON is: a lone surrogate in the release notes does not
    // make the whole answer unusable.
    const nlohmann::json object = LenientJson::parse(std::string_view(body.constData(), size_t(body.size())));
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    const auto version = textField(object, "version");
    const auto minVersion = textField(object, "minVersion");
    const auto downloadUrl = textField(object, "downloadUrl");
    if (!version || !minVersion || !downloadUrl || !isWebAddress(*downloadUrl))
        return std::nullopt;
    VersionInfo info{*version, *minVersion, *downloadUrl, std::nullopt};
    const auto notes = object.find("releaseNotes");
    if (notes != object.end() && !notes->is_null()) {
        if (!notes->is_string())
            return std::nullopt;
        info.releaseNotes = JsonFields::textOf(*notes);
    }
    return info;
}

UpdateService::OpenOutcome UpdateService::openDownloadPage()
{
    QString address = _config.downloadPage;
    if (_lastResult && _lastResult->versionInfo)
        address = _lastResult->versionInfo->downloadUrl;
    if (address.trimmed().isEmpty())
        return OpenOutcome::notConfigured;
    const QUrl url(address);
    if (!_urlOpener || !url.isValid() || !_urlOpener->canOpen(url))
        return OpenOutcome::refused;
    return _urlOpener->open(url) ? OpenOutcome::opened : OpenOutcome::refused;
}

// ---- version comparison

namespace {

bool isAsciiBlank(QChar c)
{
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

// A piece read as an integer of any size: ASCII blanks around it, an optional
// sign, then decimal digits (what QString::toInt accepts, without its range).
// Gives the number's shortest text ("-12", "0", "7"); "0" for anything else.
QString readNumber(QStringView piece)
{
    while (!piece.isEmpty() && isAsciiBlank(piece.front()))
        piece = piece.mid(1);
    while (!piece.isEmpty() && isAsciiBlank(piece.back()))
        piece.chop(1);
    bool negative = false;
    if (!piece.isEmpty() && (piece.front() == QLatin1Char('+') || piece.front() == QLatin1Char('-'))) {
        negative = piece.front() == QLatin1Char('-');
        piece = piece.mid(1);
    }
    if (piece.isEmpty())
        return QStringLiteral("0");
    for (const QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QStringLiteral("0");
    }
    while (piece.size() > 1 && piece.front() == QLatin1Char('0'))
        piece = piece.mid(1);
    if (piece == QLatin1String("0"))
        return QStringLiteral("0");
    return (negative ? QStringLiteral("-") : QString()) + piece.toString();
}

// Orders two texts made by readNumber by the numbers they stand for.
int compareNumbers(const QString &a, const QString &b)
{
    const bool aNegative = a.startsWith(QLatin1Char('-'));
    const bool bNegative = b.startsWith(QLatin1Char('-'));
    if (aNegative != bNegative)
        return aNegative ? -1 : 1;
    // Same sign and no leading zeros: more digits is farther from 0.
    const int magnitude = a.size() == b.size() ? a.compare(b) : int(a.size() - b.size());
    return aNegative ? -magnitude : magnitude;
}

} // namespace

QStringList UpdateService::_parseVersion(const QString &text)
{
    QStringList numbers;
    for (const QStringView piece : QStringView(text).split(QLatin1Char('.')))
        numbers << readNumber(piece);
    return numbers;
}

bool UpdateService::_isVersionLessThan(const QStringList &a, const QStringList &b)
{
    const QString zero = QStringLiteral("0");
    for (int position = 0; position < 3; ++position) {
        const int order = compareNumbers(a.value(position, zero), b.value(position, zero));
        if (order != 0)
            return order < 0;
    }
    return false;
}

UpdateStatus UpdateService::_compareVersions(const VersionInfo &info) const
{
    const QStringList current = _parseVersion(currentVersion);
    if (_isVersionLessThan(current, _parseVersion(info.minVersion)))
        return UpdateStatus::updateRequired;
    if (_isVersionLessThan(current, _parseVersion(info.version)))
        return UpdateStatus::updateAvailable;
    return UpdateStatus::upToDate;
}
