// Reads one workbook in a process of its own and prints what it cost, so a test can
// measure the peak memory of that read alone:
//   RESULT <ok 0|1> <milliseconds> <peak KiB> <rows>
//   <the error text, when not ok>
#include "utils/workbookreader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {
// The peak resident size of this process so far, in KiB.
long long peakKiB()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    return GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c) ? (long long)(c.PeakWorkingSetSize / 1024) : -1;
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
#endif
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() < 2)
        return 2;
    QElapsedTimer t;
    t.start();
    const utils::Result<utils::Sheet> r = utils::ReadFirstSheet(app.arguments().at(1));
    const qint64 ms = t.elapsed();
    QTextStream out(stdout);
    out << "RESULT " << (r.ok() ? 1 : 0) << ' ' << ms << ' ' << peakKiB() << ' ' << r.value.rows.size() << '\n'
        << r.error << '\n';
    return 0;
}
