// Reads one workbook in a process of its own and prints what it cost, so a test can
// measure the peak memory of that read alone:
//   RESULT <ok 0|1> <milliseconds> <peak KiB> <rows>
//   <the error text, when not ok>
#include "utils/workbookreader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() < 2)
        return 2;
    QElapsedTimer t;
    t.start();
    const utils::Result<utils::Sheet> r = utils::ReadFirstSheet(app.arguments().at(1));
    const qint64 ms = t.elapsed();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    QTextStream out(stdout);
    out << "RESULT " << (r.ok() ? 1 : 0) << ' ' << ms << ' ' << u.ru_maxrss << ' ' << r.value.rows.size() << '\n'
        << r.error << '\n';
    return 0;
}
