// Import benchmark: ReadFirstSheet + model::BatchInsert into a fresh ./upload.db, on a
// 100,000 rows x 4 text columns file and a 1,000,000 rows x 2 columns file (both made by
// our writer), beside openpyxl's read-only mode reading the same files. Every measurement
// runs in a child process, so each peak memory figure (getrusage maxrss) is its own.
//
//   bench_import                          runs everything and prints the table
//   bench_import --make ROWS COLS PATH    (internal) writes a workbook
//   bench_import --import PATH WORKDIR    (internal) imports it inside WORKDIR
#include "model/database.h"
#include "model/recordcheck.h"
#include "support/python.h"
#include "utils/workbookreader.h"
#include "utils/workbookwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <sys/resource.h>

namespace {

long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;  // kilobytes on Linux
}

int makeWorkbook(qint64 rows, int cols, const QString& path)
{
    static const char* const names[] = {"姓名", "身份证号", "手机号", "银行卡号"};
    utils::WorkbookWriter w(path, QStringLiteral("Sheet1"));
    QStringList header;
    for (int c = 0; c < cols; ++c)
        header << QString::fromUtf8(names[c]);
    w.AddRow(header);
    for (qint64 i = 1; i <= rows; ++i) {
        QStringList row;
        row << QStringLiteral("用户%1").arg(i) << QStringLiteral("110105%1X").arg(i, 11, 10, QLatin1Char('0'));
        if (cols > 2)
            row << QStringLiteral("13%1").arg(i, 9, 10, QLatin1Char('0'))
                << QStringLiteral("622202%1").arg(i, 13, 10, QLatin1Char('0'));
        w.AddRow(row);
    }
    const QString err = w.Save();
    if (!err.isEmpty()) {
        QTextStream(stderr) << err << '\n';
        return 1;
    }
    return 0;
}

int importWorkbook(const QString& path, const QString& workdir)
{
    if (!QDir::setCurrent(workdir))
        return 2;
    model::InitDatabase();  // start-up work, not part of the import
    QElapsedTimer t;
    t.start();
    const auto sheet = utils::ReadFirstSheet(path);
    const double readSeconds = t.nsecsElapsed() / 1e9;
    if (!sheet.ok()) {
        QTextStream(stderr) << sheet.error << '\n';
        return 1;
    }
    const auto inserted = model::BatchInsert(sheet.value);
    const double totalSeconds = t.nsecsElapsed() / 1e9;
    if (!inserted.ok()) {
        QTextStream(stderr) << inserted.error << '\n';
        return 1;
    }
    const long importPeakKb = peakKb();
    // The import report's checks, as the window runs them after the import.
    QElapsedTimer check;
    check.start();
    const model::ImportReport report = model::CheckImportedSheet(sheet.value);
    const double checkSeconds = check.nsecsElapsed() / 1e9;
    QTextStream(stdout) << "RESULT " << totalSeconds << ' ' << importPeakKb << ' ' << inserted.value << ' ' << readSeconds
                        << ' ' << checkSeconds << ' ' << report.findings.size() << ' ' << peakKb() << '\n';
    return 0;
}

const char* const kPython = R"PY(
import resource, sys, time, openpyxl
t = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
ws = wb[wb.sheetnames[0]]
rows = [[c for c in r] for r in ws.iter_rows(values_only=True)]
wb.close()
print("RESULT", time.perf_counter() - t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, len(rows) - 1, 0)
)PY";

struct Figures {
    bool ok = false;
    double seconds = 0;
    double readSeconds = 0;
    double checkSeconds = 0;  // import report checks, after the insert
    int findings = 0;
    long checkPeakKb = 0;     // peak after the checks too
    long peakKb = 0;
    qint64 rows = 0;
    QString error;
};

Figures run(const QString& program, const QStringList& args)
{
    Figures f;
    QByteArray output;
    f.error = testsupport::RunToEnd(program, args, &output);
    if (!f.error.isEmpty())
        return f;
    // The child may log other lines (the record store does); take the RESULT line.
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("RESULT ")))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '));
        f.seconds = parts.value(1).toDouble(&f.ok);
        f.peakKb = parts.value(2).toLong();
        f.rows = parts.value(3).toLongLong();
        f.readSeconds = parts.value(4).toDouble();
        f.checkSeconds = parts.value(5).toDouble();
        f.findings = parts.value(6).toInt();
        f.checkPeakKb = parts.value(7).toLong();
    }
    if (!f.ok)
        f.error = QStringLiteral("no result line");
    return f;
}

QString python()
{
    return testsupport::PythonWithOpenpyxl();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--make"))
        return makeWorkbook(args.value(2).toLongLong(), args.value(3).toInt(), args.value(4));
    if (args.value(1) == QLatin1String("--import"))
        return importWorkbook(args.value(2), args.value(3));

    QTextStream out(stdout);
    // Both sides run in this same invocation, one after the other, so a busy machine
    // slows both alike; the load is printed for reading the figures.
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        out << "load average: " << load.readAll().trimmed() << '\n';
    QTemporaryDir dir;
    const QString py = python();
    struct Case {
        qint64 rows;
        int cols;
        double goalSeconds;
        long goalMb;  // 0: no memory goal
    };
    const Case cases[] = {{100000, 4, 0.5, 0}, {1000000, 2, 2.5, 600}};

    out << QStringLiteral("%1  %2  %3  %4  %5  %6\n")
               .arg(QStringLiteral("file"), -16)
               .arg(QStringLiteral("side"), -16)
               .arg(QStringLiteral("wall s"), 8)
               .arg(QStringLiteral("(read s)"), 9)
               .arg(QStringLiteral("rows/s"), 10)
               .arg(QStringLiteral("peak MB"), 8);
    out.flush();
    bool allMet = true;
    for (const Case& c : cases) {
        const QString label = QStringLiteral("%1k x %2").arg(c.rows / 1000).arg(c.cols);
        const QString file = dir.filePath(QStringLiteral("in_%1x%2.xlsx").arg(c.rows).arg(c.cols));
        const Figures made = run(app.applicationFilePath(), {QStringLiteral("--make"), QString::number(c.rows),
                                                             QString::number(c.cols), file});
        if (!QFileInfo::exists(file)) {
            out << label << ": could not make the workbook: " << made.error << '\n';
            return 1;
        }
        const QString work = dir.filePath(QStringLiteral("work_%1").arg(c.rows));
        QDir().mkpath(work);
        const Figures ours = run(app.applicationFilePath(), {QStringLiteral("--import"), file, work});
        auto line = [&](const QString& side, const Figures& f) {
            if (!f.ok) {
                out << QStringLiteral("%1  %2  failed: %3\n").arg(label, -16).arg(side, -16).arg(f.error);
                return;
            }
            out << QStringLiteral("%1  %2  %3  %4  %5  %6\n")
                       .arg(label, -16)
                       .arg(side, -16)
                       .arg(f.seconds, 8, 'f', 3)
                       .arg(f.readSeconds > 0 ? QString::number(f.readSeconds, 'f', 3) : QStringLiteral("-"), 9)
                       .arg(f.rows / f.seconds, 10, 'f', 0)
                       .arg(f.peakKb / 1024.0, 8, 'f', 1);
        };
        line(QStringLiteral("ours (+insert)"), ours);
        if (!py.isEmpty())
            line(QStringLiteral("openpyxl r/o"), run(py, {QStringLiteral("-c"), QString::fromUtf8(kPython), file}));
        out.flush();
        if (ours.ok) {
            // Every generated card fails its check character: the report's worst case.
            const double checkGoal = 0.5;
            out << QStringLiteral("  import report: %1 records checked in %2 s (%3 findings, peak %4 MB after), "
                                  "goal under %5 s a 100k: %6\n")
                       .arg(ours.rows)
                       .arg(ours.checkSeconds, 0, 'f', 3)
                       .arg(ours.findings)
                       .arg(ours.checkPeakKb / 1024.0, 0, 'f', 1)
                       .arg(checkGoal)
                       .arg(ours.checkSeconds < checkGoal * double(ours.rows) / 100000.0 ? "met" : "missed");
            const bool met = ours.seconds <= c.goalSeconds && (c.goalMb == 0 || ours.peakKb < c.goalMb * 1024);
            allMet = allMet && met && ours.rows == c.rows;
            out << QStringLiteral("  goal: %1 rows in %2 s%3, got %4 rows: %5\n")
                       .arg(c.rows)
                       .arg(c.goalSeconds)
                       .arg(c.goalMb ? QStringLiteral(" under %1 MB").arg(c.goalMb) : QString())
                       .arg(ours.rows)
                       .arg(met && ours.rows == c.rows ? "met" : "missed");
        } else {
            allMet = false;
        }
    }
    out << (allMet ? "all goals met\n" : "some goals missed\n");
    return 0;
}
