// The settings file, whatever it holds:
// - loading never throws and never writes;
// - a file it refuses is set aside, byte for byte, by the next save, never
//   written over; a file it reads is not set aside;
// - loading what a save wrote gives the same record.
#include "logging/LogService.h"
#include "settings/LoginItem.h"
#include "settings/SettingsManager.h"

#include "support/FuzzCheck.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <optional>

namespace {

// Writes nothing: the fuzz target must not touch the user's login items.
class NoLoginItem : public LoginItem
{
public:
    QCoro::Task<> update(bool) override { co_return; }
};

struct Folder
{
    QTemporaryDir dir;
    QString settingsPath() const { return dir.filePath(SettingsManager::fileName); }
};

std::unique_ptr<SettingsManager> manager(const Folder &folder, LogService &log)
{
    const QString path = folder.dir.path();
    return std::make_unique<SettingsManager>([path] { return path; }, std::make_unique<NoLoginItem>(), &log);
}

// Runs task to its end; none when it threw.
template <typename T>
std::optional<T> outcome(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto drive = [](QCoro::Task<T> task, std::optional<T> &result) -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "threw: %s\n", e.what());
        }
    };
    QCoro::waitFor(drive(std::move(task), result));
    return result;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// It holds bot tokens.
bool ownerOnly(const QString &path)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    return !(QFile::permissions(path) & others);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static LogService log; // never started: it writes nowhere
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    Folder folder;
    {
        QFile file(folder.settingsPath());
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(input) == input.size(), "the fuzz target writes the file");
    }

    auto settings = manager(folder, log);
    const std::optional<AppSettings> loaded = outcome(settings->load());
    FUZZ_CHECK(loaded.has_value(), "loading never throws");
    FUZZ_CHECK(contentOf(folder.settingsPath()) == input, "loading never writes");
    FUZZ_CHECK(QDir(folder.dir.path()).entryList(QDir::Files).size() == 1, "loading sets nothing aside");

    FUZZ_CHECK(outcome(settings->save()).value_or(false), "a save into a writable folder succeeds");
    const QStringList setAside =
        QDir(folder.dir.path()).entryList({SettingsManager::fileName + QStringLiteral(".unreadable-*")}, QDir::Files);
    FUZZ_CHECK(setAside.size() <= 1, "a refused file is set aside once");
    if (!setAside.isEmpty()) {
        FUZZ_CHECK(contentOf(folder.dir.filePath(setAside.first())) == input, "a refused file is kept byte for byte");
        FUZZ_CHECK(ownerOnly(folder.dir.filePath(setAside.first())), "a refused file is closed to others");
        FUZZ_CHECK(loaded->projects().isEmpty() && !loaded->activeProjectName() && loaded->startMinimized()
                       && loaded->skipPermissions() && !loaded->autoStart() && loaded->welcomedUsers().isEmpty(),
                   "a refused file gives the defaults");
    }

    FUZZ_CHECK(ownerOnly(folder.settingsPath()), "the settings file is closed to others");

    const std::optional<AppSettings> reloaded = outcome(manager(folder, log)->load());
    FUZZ_CHECK(reloaded && *reloaded == *loaded, "loading what a save wrote gives the same record");
    // The file as saved is read as it is: a second save sets nothing aside.
    auto second = manager(folder, log);
    (void)outcome(second->load());
    FUZZ_CHECK(outcome(second->save()).value_or(false), "the saved file saves again");
    FUZZ_CHECK(QDir(folder.dir.path()).entryList(QDir::Files).size() == 1 + setAside.size(),
               "a file the program wrote is never refused");
    return 0;
}
