#pragma once

#include <QString>

#include <optional>

// The maker's answer to "which version is current": the newest released
// version, the oldest one still allowed to run, where to download the newest,
// and optional notes shown when an update is required.
struct VersionInfo
{
    QString version;
    QString minVersion;
    QString downloadUrl;
    std::optional<QString> releaseNotes;
};

enum class UpdateStatus { upToDate, updateAvailable, updateRequired, checkFailed };

// The outcome of one version check; versionInfo is absent when the check failed.
struct UpdateCheckResult
{
    UpdateStatus status = UpdateStatus::checkFailed;
    std::optional<VersionInfo> versionInfo;
};
