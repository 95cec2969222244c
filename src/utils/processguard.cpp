#include "utils/processguard.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace utils {
#if defined(Q_OS_WIN)
namespace {

// A fault no handler took ends the process here, with the fault's code as its exit code,
// before the system's own last handler would hand it to Windows Error Reporting (a report
// or dump of the process's memory) or to a debugger.
LONG WINAPI endAtOnce(EXCEPTION_POINTERS* info)
{
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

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
#elif defined(Q_OS_WIN)
    // No crash report or dump: a crash ends the process at once (endAtOnce), and the error
    // boxes that would wait for the operator stay shut. Faults the system ends without any
    // handler (a fail-fast, a corrupted heap) still go to Windows Error Reporting. Other
    // users' processes are kept out by the process's default security; a debugger of the
    // same user is not (running elevated would be the only stop).
    const UINT mode = SetErrorMode(0);
    SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endAtOnce);
    return {};
#else
    return {};
#endif
}

}  // namespace utils
