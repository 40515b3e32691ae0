#include "telegram/LimitHoldFile.h"

#include "claude/JsonFields.h"
#include "claude/LenientJson.h"
#include "platform/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

std::optional<qint64> integer(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

std::optional<LimitHold> holdOf(const json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    const std::optional<qint64> chatId = integer(entry, "chatId");
    const std::optional<qint64> resetsAt = integer(entry, "resetsAt");
    const std::optional<qint64> resumeAtMs = integer(entry, "resumeAtMs");
    const auto prompt = entry.find("prompt");
    if (!chatId || *chatId == 0 || !resetsAt || *resetsAt <= 0 || !resumeAtMs || *resumeAtMs <= 0
        || prompt == entry.end() || !prompt->is_string())
        return std::nullopt;
    LimitHold hold;
    hold.chatId = *chatId;
    hold.prompt = JsonFields::text(entry, "prompt");
    if (hold.prompt.trimmed().isEmpty() || hold.prompt.size() > LimitHoldFile::maxPromptLength)
        return std::nullopt;
    const auto media = entry.find("media");
    hold.media = media != entry.end() && media->is_boolean() && media->get<bool>();
    hold.resetsAt = *resetsAt;
    hold.resumeAtMs = *resumeAtMs;
    return hold;
}

} // namespace

namespace LimitHoldFile {

Loaded read(const QString &path)
{
    Loaded loaded;
    QFile file(path);
    if (!file.exists())
        return loaded;
    if (file.size() > maxFileBytes) {
        loaded.problem = QStringLiteral("Held prompts not read: the file is larger than 1 MiB");
        return loaded;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.problem = QStringLiteral("Held prompts not read: ") + file.errorString();
        return loaded;
    }
    const QByteArray bytes = file.read(maxFileBytes);
    const LenientJson::Reading reading = LenientJson::read(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!reading.complete)
        loaded.problem = QStringLiteral("Held prompts file not read whole");
    const json &root = reading.value;
    const auto holds = root.is_object() ? root.find("holds") : root.end();
    if (!root.is_object() || holds == root.end() || !holds->is_array()) {
        if (loaded.problem.isEmpty())
            loaded.problem = QStringLiteral("Held prompts file has no list of holds");
        return loaded;
    }
    qsizetype skipped = 0;
    for (const json &entry : *holds) {
        const std::optional<LimitHold> hold = holdOf(entry);
        if (!hold) {
            ++skipped;
            continue;
        }
        // One hold per chat: the later entry wins.
        loaded.holds.removeIf([&](const LimitHold &kept) { return kept.chatId == hold->chatId; });
        if (loaded.holds.size() >= maxHolds)
            break;
        loaded.holds.append(*hold);
    }
    if (skipped > 0 && loaded.problem.isEmpty())
        loaded.problem = QStringLiteral("Held prompts file: %1 entries passed over").arg(skipped);
    return loaded;
}

std::optional<QString> write(const QString &path, const QList<LimitHold> &holds)
{
    if (holds.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path))
            return QStringLiteral("Could not remove ") + path;
        return std::nullopt;
    }
    if (!PrivateFolder::make(QFileInfo(path).absolutePath()))
        return QStringLiteral("Could not make the folder of ") + path;
    json list = json::array();
    for (const LimitHold &hold : holds) {
        list.push_back({{"chatId", hold.chatId},
                        {"prompt", hold.prompt.toStdString()},
                        {"media", hold.media},
                        {"resetsAt", hold.resetsAt},
                        {"resumeAtMs", hold.resumeAtMs}});
    }
    const QByteArray bytes = QByteArray::fromStdString(JsonFields::compact(json{{"holds", std::move(list)}}));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The prompts are the user's: readable by no one else from the start.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace LimitHoldFile
