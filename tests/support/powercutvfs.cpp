#include "support/powercutvfs.h"

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

struct Entry {
    std::optional<std::string> durable;  // what the disk holds after a cut; none: no such file
    std::string synced;                  // the current file's content as of its last sync
};

struct CutFile {
    sqlite3_file base;
    sqlite3_file* real;  // the default VFS's file, right behind this struct
    std::string path;    // empty: a file that is not tracked (temporary files)
    bool syncFolder;     // a new journal: the default VFS syncs its folder at its first sync
};

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;
std::recursive_mutex g_mutex;
std::map<std::string, Entry> g_entries;
int g_cutAt = 0;
int g_syncs = 0;

std::optional<std::string> readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        data.append(buf, size_t(n));
    ::close(fd);
    return data;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// What is on disk when a path is first met counts as durable: the test starts from a
// settled folder.
Entry& entryFor(const std::string& path)
{
    auto it = g_entries.find(path);
    if (it == g_entries.end()) {
        Entry e;
        e.durable = readFile(path);
        e.synced = e.durable.value_or(std::string());
        it = g_entries.emplace(path, std::move(e)).first;
    }
    return it->second;
}

// A folder sync: every entry of the folder is now as the folder says, each file with the
// content it had at its last sync.
void syncFolder(const std::string& folder)
{
    for (auto& [path, e] : g_entries)
        if (folderOf(path) == folder)
            e.durable = exists(path) ? std::optional<std::string>(e.synced) : std::nullopt;
}

// Called at each sync, before it happens. At the chosen one the power goes at the last
// moment before it: what needs no disk goes on for a while (requests already handed to
// the workers leave, answers come back) while every file operation waits here; then the
// disk is put back to what was durable and the process dies at once.
void countSync()
{
    ++g_syncs;
    if (g_cutAt == 0 || g_syncs != g_cutAt)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& [path, e] : g_entries) {
        if (!e.durable) {
            ::unlink(path.c_str());
            continue;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            std::abort();
        if (!e.durable->empty() && ::write(fd, e.durable->data(), e.durable->size()) != ssize_t(e.durable->size()))
            std::abort();
        ::close(fd);
    }
    ::kill(::getpid(), SIGKILL);
    for (;;)
        ::pause();
}

sqlite3_file* realOf(sqlite3_file* f)
{
    return reinterpret_cast<CutFile*>(f)->real;
}

int cutClose(sqlite3_file* f)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto* file = reinterpret_cast<CutFile*>(f);
    const int rc = file->real->pMethods->xClose(file->real);
    file->path.~basic_string();
    return rc;
}
int cutRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 at)
{
    return realOf(f)->pMethods->xRead(realOf(f), buf, n, at);
}
int cutWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return realOf(f)->pMethods->xWrite(realOf(f), buf, n, at);
}
int cutTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}
int cutSync(sqlite3_file* f, int flags)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto* file = reinterpret_cast<CutFile*>(f);
    if (file->path.empty())
        return file->real->pMethods->xSync(file->real, flags);
    countSync();
    const int rc = file->real->pMethods->xSync(file->real, flags);
    if (rc != SQLITE_OK)
        return rc;
    Entry& e = entryFor(file->path);
    e.synced = readFile(file->path).value_or(std::string());
    if (file->syncFolder) {
        file->syncFolder = false;
        syncFolder(folderOf(file->path));
    } else if (e.durable) {
        e.durable = e.synced;
    }
    return rc;
}
int cutFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int cutLock(sqlite3_file* f, int level)
{
    return realOf(f)->pMethods->xLock(realOf(f), level);
}
int cutUnlock(sqlite3_file* f, int level)
{
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
}
int cutCheckReserved(sqlite3_file* f, int* out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int cutFileControl(sqlite3_file* f, int op, void* arg)
{
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int cutSectorSize(sqlite3_file* f)
{
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}
int cutDeviceCharacteristics(sqlite3_file* f)
{
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}

int cutOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto* file = reinterpret_cast<CutFile*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    new (&file->path) std::string();
    file->syncFolder = false;
    const bool tracked = name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL));
    if (tracked) {
        file->path = name;
        Entry& e = entryFor(file->path);
        const bool journal = flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL);
        if ((flags & SQLITE_OPEN_CREATE) && journal)
            file->syncFolder = true;
        if (!exists(file->path))
            e.synced.clear();  // a new file: nothing of it synced yet
    }
    const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        file->path.~basic_string();
        file->base.pMethods = nullptr;
        return rc;
    }
    file->base.pMethods = &g_methods;
    return rc;
}

int cutDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    const std::string path = name;
    const bool tracked = g_entries.count(path) > 0;
    if (tracked && syncDir)
        countSync();
    const int rc = g_real->xDelete(g_real, name, syncDir);
    if (tracked && syncDir && rc == SQLITE_OK)
        syncFolder(folderOf(path));
    return rc;
}

int cutAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_real->xAccess(g_real, name, flags, out);
}
int cutFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g_real->xFullPathname(g_real, name, n, out);
}
int cutRandomness(sqlite3_vfs*, int n, char* out)
{
    return g_real->xRandomness(g_real, n, out);
}
int cutSleep(sqlite3_vfs*, int us)
{
    return g_real->xSleep(g_real, us);
}
int cutCurrentTime(sqlite3_vfs*, double* out)
{
    return g_real->xCurrentTime(g_real, out);
}
int cutGetLastError(sqlite3_vfs*, int n, char* out)
{
    return g_real->xGetLastError(g_real, n, out);
}
int cutCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return g_real->xCurrentTimeInt64(g_real, out);
}

}  // namespace

void InstallPowerCutVfs(int cutAt)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_cutAt = cutAt;
    if (g_real)
        return;
    g_real = sqlite3_vfs_find(nullptr);
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = int(sizeof(CutFile)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "powercut";
    g_vfs.xOpen = cutOpen;
    g_vfs.xDelete = cutDelete;
    g_vfs.xAccess = cutAccess;
    g_vfs.xFullPathname = cutFullPathname;
    g_vfs.xRandomness = cutRandomness;
    g_vfs.xSleep = cutSleep;
    g_vfs.xCurrentTime = cutCurrentTime;
    g_vfs.xGetLastError = cutGetLastError;
    g_vfs.xCurrentTimeInt64 = cutCurrentTimeInt64;
    // Version 1: no shared memory and no memory mapping, so every write comes through here.
    std::memset(&g_methods, 0, sizeof g_methods);
    g_methods.iVersion = 1;
    g_methods.xClose = cutClose;
    g_methods.xRead = cutRead;
    g_methods.xWrite = cutWrite;
    g_methods.xTruncate = cutTruncate;
    g_methods.xSync = cutSync;
    g_methods.xFileSize = cutFileSize;
    g_methods.xLock = cutLock;
    g_methods.xUnlock = cutUnlock;
    g_methods.xCheckReservedLock = cutCheckReserved;
    g_methods.xFileControl = cutFileControl;
    g_methods.xSectorSize = cutSectorSize;
    g_methods.xDeviceCharacteristics = cutDeviceCharacteristics;
    sqlite3_vfs_register(&g_vfs, 1);
}

int PowerCutSyncs()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_syncs;
}

}  // namespace testsupport
