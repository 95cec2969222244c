#include "utils/processguard.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace utils {

Result<void> DisableCoreDumps()
{
    if (qEnvironmentVariable(kAllowCoreDumpsVar) == QLatin1String("1"))
        return {};
#if defined(Q_OS_LINUX)
    // Non-dumpable: no core file, and ptrace attach and /proc/<pid>/mem are refused to
    // other processes of the same user (as password managers do). RLIMIT_CORE 0 as well,
    // for a core_pattern pipe that ignores the flag.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return {QStringLiteral("PR_SET_DUMPABLE: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))};
    return {};
#else
    // Windows counterpart (not built yet): WerAddExcludedApplication for the executable and
    // SetErrorMode(SEM_NOGPFAULTERRORBOX) keep crash dumps from being written, and a process
    // DACL without PROCESS_VM_READ / PROCESS_VM_WRITE for other users keeps debuggers and
    // memory readers out; a debugger of the same user is only stopped by running elevated.
    return {};
#endif
}

}  // namespace utils
