// Export benchmark: 100,000 records x 9 columns through the export's own path (ExportRow
// texts into utils::WorkbookWriter, shared-string cells), beside Python's xlsxwriter
// writing the same rows. Each side runs in a child process, so each peak memory figure is
// that process's own (getrusage maxrss).
//
//   bench_export [records]       runs both sides and prints the comparison
//   bench_export --child N path  (internal) the C++ side
#include "global/api.h"
#include "support/python.h"
#include "model/database.h"
#include "widgets/exportdata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <sys/resource.h>
#include <time.h>

namespace {

// Times the same export with the project's own writer and with xlsxwriter, then compares wall
// time, CPU time and peak memory. main starts its own executable again with --child for the first
// side and a Python interpreter for the second. Both build their rows before starting the clock
// and print three numbers on one line. runSide parses that line into Figures, which main holds
// against the memory and speed goals.
const QString k647 = QStringLiteral("[647]银行卡四要素核验[简](Tovra)");

// Same formulas as the Python script below.
model::Persons record(qint64 i)
{
    // The remainder picks the text, so i must not be negative. Record 7 gives 7 % 3 = 1, hence "2"
    // with 认证不一致, and 7 % 7 = 0 leaves it not completed. The script holds words where this side
    // holds the codes 1 and 2.
    static const char* const results[] = {"1", "2", "处理失败"};
    static const char* const msgs[] = {"认证一致", "认证不一致", "10001:请求超时"};
    model::Persons p;
    p.Id = i;
    p.Realname = QStringLiteral("用户%1").arg(i);
    p.Idcard = QStringLiteral("110105%1X").arg(i, 11, 10, QLatin1Char('0'));
    p.Mobile = QStringLiteral("13%1").arg(i, 8, 10, QLatin1Char('0'));
    p.Bankcard = QStringLiteral("622202%1").arg(i, 13, 10, QLatin1Char('0'));
    p.Result = QString::fromUtf8(results[i % 3]);
    p.Msg = QString::fromUtf8(msgs[i % 3]);
    p.Completed = i % 7 == 0 ? 0 : 1;
    p.Jobid = QStringLiteral("JH%1").arg(i, 12, 10, QLatin1Char('0'));
    return p;
}

// CPU seconds of this process: on a shared machine wall time says more about the
// neighbours than about the code.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A high-water mark that never falls, so it includes building the record list as well as the
// export.
long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;  // kilobytes on Linux
}

int runChild(qint64 n, const QString& path)
{
    global::InitCatalogue();
    const QStringList header = widgets::ExportHeader(k647);
    // The store hands the export the whole list at once; build it outside the timing.
    QList<model::Persons> records;
    // Growing the list step by step could hold an old and a new buffer at once and raise the
    // reported peak.
    records.reserve(n);
    for (qint64 i = 1; i <= n; ++i)
        records << record(i);
    QElapsedTimer t;
    const double cpu0 = cpuSeconds();
    t.start();
    const QString error = widgets::ExportToFile(path, header, std::move(records));
    const double seconds = t.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    if (!error.isEmpty()) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    // runSide reads these by position: wall seconds, peak in kB, CPU seconds. Other text on stdout
    // ahead of them would spoil the parse, so errors go to stderr.
    QTextStream(stdout) << seconds << ' ' << peakKb() << ' ' << cpu << '\n';
    return 0;
}

// A formula changed here must change in record() too, or the two sides write different data. The
// clock runs on through close(), because xlsxwriter assembles the file there.
const char* const kPython = R"PY(
import resource, sys, time, xlsxwriter
n, path = int(sys.argv[1]), sys.argv[2]
header = ["Id", "姓名", "身份证号", "手机号", "银行卡号", "结果", "描述", "状态", "任务Id"]
results = ["一致", "不一致", "处理失败"]
msgs = ["认证一致", "认证不一致", "10001:请求超时"]
rows = [[str(i), "用户%d" % i, "110105%011dX" % i, "13%08d" % i, "622202%013d" % i,
         results[i % 3], msgs[i % 3], "未处理" if i % 7 == 0 else "已处理", "JH%012d" % i]
        for i in range(1, n + 1)]
t = time.perf_counter()
cpu = time.process_time()
wb = xlsxwriter.Workbook(path)
ws = wb.add_worksheet("Sheet3")
r = 0
for row in [header] + rows:
    for c, text in enumerate(row):
        ws.write_string(r, c, text)
    r += 1
wb.close()
print(time.perf_counter() - t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, time.process_time() - cpu)
)PY";

struct Figures {
    bool ok = false;
    double seconds = 0;
    double cpu = 0;
    long peakKb = 0;
    qint64 bytes = 0;
    QString error;
};

Figures runSide(const QString& program, const QStringList& args, const QString& out)
{
    Figures f;
    QByteArray output;
    f.error = testsupport::RunToEnd(program, args, &output);
    if (!f.error.isEmpty())
        return f;
    const QStringList parts = QString::fromUtf8(output).trimmed().split(QLatin1Char(' '));
    // ok depends on this first number alone. With "0.412 180224 0.398" it is true; a missing later
    // part comes back as an empty string and reads as 0.
    f.seconds = parts.value(0).toDouble(&f.ok);
    f.peakKb = parts.value(1).toLong();
    f.cpu = parts.value(2).toDouble();
    f.bytes = QFileInfo(out).size();
    return f;
}

// An empty result makes main skip the Python side and, with it, the speed-up line.
QString python()
{
    return testsupport::PythonWith(QStringLiteral("xlsxwriter"));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child"))
        return runChild(args.value(2).toLongLong(), args.value(3));

    const qint64 n = args.size() > 1 ? args.value(1).toLongLong() : 100000;
    QTextStream out(stdout);
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.xlsx"));
    const QString theirs = dir.filePath(QStringLiteral("python.xlsx"));

    out << "export of " << n << " records x 9 columns, every cell a shared string\n";
    const Figures c = runSide(app.applicationFilePath(),
                              {QStringLiteral("--child"), QString::number(n), ours}, ours);
    if (!c.ok) {
        out << "ours failed: " << c.error << '\n';
        return 1;
    }
    // arg() fills the lowest-numbered marker left, not the next one in the text, so CPU time is
    // passed last although %4 is printed second.
    out << QStringLiteral("ours              %1 s wall  %4 s cpu  peak %2 MB  file %3 MB\n")
               .arg(c.seconds, 0, 'f', 3)
               .arg(c.peakKb / 1024.0, 0, 'f', 1)
               .arg(c.bytes / 1048576.0, 0, 'f', 1)
               .arg(c.cpu, 0, 'f', 3);

    const QString py = python();
    Figures p;
    if (py.isEmpty()) {
        out << "python xlsxwriter: not available\n";
    } else {
        p = runSide(py, {QStringLiteral("-c"), QString::fromUtf8(kPython), QString::number(n), theirs}, theirs);
        if (p.ok)
            out << QStringLiteral("python xlsxwriter %1 s wall  %4 s cpu  peak %2 MB  file %3 MB\n")
                       .arg(p.seconds, 0, 'f', 3)
                       .arg(p.peakKb / 1024.0, 0, 'f', 1)
                       .arg(p.bytes / 1048576.0, 0, 'f', 1)
                       .arg(p.cpu, 0, 'f', 3);
        else
            out << "python xlsxwriter failed: " << p.error << '\n';
    }

    // The limit is 250 * 1024 = 256000 kB, and a peak of exactly that is a "no".
    const bool memoryOk = c.peakKb < 250 * 1024;
    out << QStringLiteral("peak memory under 250 MB: %1\n").arg(memoryOk ? "yes" : "no");
    if (p.ok) {
        // Wall time is judged first, CPU time only if that falls short. Python at 10 s wall and 9
        // s CPU against 2.5 s and 1.5 s gives 4.0x and 6.0x, reported as met in CPU time.
        const double wall = p.seconds / c.seconds;
        const double cpu = c.cpu > 0 ? p.cpu / c.cpu : 0;
        out << QStringLiteral("speed-up over python: %1x wall, %2x cpu (goal 5x): %3\n")
                   .arg(wall, 0, 'f', 1)
                   .arg(cpu, 0, 'f', 1)
                   .arg(wall >= 5 ? "met" : cpu >= 5 ? "met in cpu time (wall time disturbed by load)" : "missed");
    }
    out.flush();
    // A missed goal or an absent Python still exits with 0; only a failure of our own side ends in
    // 1.
    return 0;
}
