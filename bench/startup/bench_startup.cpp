// Start-up benchmark: launches the real program (idverify) as a child, as a user would, and
// measures from outside, without any option or hook in the program:
//
//   table      time from launch until the program writes its first "ListTabelRefresh:" line,
//              i.e. the main window is built and its record table has loaded page 1
//              (BuildMainWindow runs that refresh just before main() calls show()).
//   shown      time from launch until the program goes quiet: the first moment after which
//              its threads together use less than kQuietCpuMs of CPU within kQuietWindowMs
//              (summed from /proc/<pid>/task/*/schedstat). By then show() has returned and the
//              event loop has done the first layout and paint, and sits idle. This is the
//              "start-up to window shown" figure.
//   idle RSS   VmRSS from /proc/<pid>/status once shown, polled until it stops changing;
//              RssAnon (the program's own heap) beside it, and VmHWM (peak).
//
// Two kinds of start per round, both in a fresh temporary folder with its own HOME and
// XDG folders: "first" (no upload.db yet: the program creates it and posts its information
// dialog), then "again" (upload.db exists). QT_QPA_PLATFORM=offscreen. Run it inside a
// D-Bus session with an unlocked secret service (scripts/bench.sh does); without one the
// settings store waits for the credential store as the program would, and the figures
// say so.
//
//   bench_startup [rounds] [path-to-idverify]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

namespace {

constexpr double kQuietCpuMs = 2.0;
constexpr qint64 kQuietWindowMs = 300;
constexpr qint64 kGiveUpMs = 30000;
constexpr qint64 kPollMs = 2;

// CPU nanoseconds used so far by every thread of pid; -1 when the process is gone.
qint64 cpuNs(qint64 pid)
{
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return -1;
    qint64 sum = 0;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            sum += f.readAll().split(' ').value(0).toLongLong();
    }
    return sum;
}

// A field of /proc/pid/status in kB ("VmRSS", "RssAnon", "VmHWM"); -1 when unreadable.
qint64 statusKb(qint64 pid, const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

struct Start {
    bool ok = false;
    QString error;
    double tableMs = -1;
    double shownMs = -1;
    double rssMb = 0, anonMb = 0, hwmMb = 0;
    int lines = 0;
};

Start launch(const QString& program, const QString& workDir)
{
    Start s;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), workDir + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), workDir + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), workDir + QStringLiteral("/home/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), workDir + QStringLiteral("/home/.cache"));
    QDir().mkpath(workDir + QStringLiteral("/home/.config"));

    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    if (!p.waitForStarted(10000)) {
        s.error = p.errorString();
        return s;
    }
    const qint64 pid = p.processId();

    // Samples of (ms since launch, cpu ns) for the quiet-window test.
    std::deque<std::pair<double, qint64>> samples;
    QByteArray pending;
    for (;;) {
        p.waitForReadyRead(0);
        pending += p.readAllStandardOutput();
        p.readAllStandardError();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            ++s.lines;
            if (s.tableMs < 0 && line.startsWith("ListTabelRefresh:"))
                s.tableMs = clock.nsecsElapsed() / 1e6;
        }
        if (p.state() == QProcess::NotRunning) {
            s.error = QStringLiteral("the program ended during start-up (exit %1)").arg(p.exitCode());
            return s;
        }
        const double now = clock.nsecsElapsed() / 1e6;
        const qint64 cpu = cpuNs(pid);
        if (cpu >= 0)
            samples.emplace_back(now, cpu);
        // Quiet when the oldest sample at least a window ago is within the budget of now,
        // looked at only after the table is built (before, reading the settings may wait
        // on the credential store without using CPU).
        while (samples.size() > 1 && now - samples[1].first >= kQuietWindowMs)
            samples.pop_front();
        if (s.tableMs >= 0 && samples.size() > 1 && now - samples.front().first >= kQuietWindowMs &&
            (cpu - samples.front().second) / 1e6 < kQuietCpuMs) {
            s.shownMs = samples.front().first;
            break;
        }
        if (now > kGiveUpMs) {
            s.error = s.tableMs < 0 ? QStringLiteral("no table line within %1 s").arg(kGiveUpMs / 1000)
                                    : QStringLiteral("never went quiet within %1 s").arg(kGiveUpMs / 1000);
            p.kill();
            p.waitForFinished(5000);
            return s;
        }
        QThread::msleep(kPollMs);
    }

    // Idle memory: VmRSS once it stops moving (five equal readings 50 ms apart, at most 3 s).
    qint64 last = -1;
    int same = 0;
    for (int i = 0; i < 60 && same < 5; ++i) {
        const qint64 rss = statusKb(pid, "VmRSS");
        same = rss == last ? same + 1 : 0;
        last = rss;
        QThread::msleep(50);
    }
    s.rssMb = last / 1024.0;
    s.anonMb = statusKb(pid, "RssAnon") / 1024.0;
    s.hwmMb = statusKb(pid, "VmHWM") / 1024.0;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    s.ok = true;
    return s;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool secretServiceAnswers()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    QProcess p;
    p.start(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=2000"),
             QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
             QStringLiteral("org.freedesktop.DBus.Peer.Ping")});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = std::max(1, args.value(1, QStringLiteral("5")).toInt());
    const QString program = args.value(2, QString::fromUtf8(IDV_APP_PATH));
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "bench_startup: no program at %s\n", qPrintable(program));
        return 1;
    }
    std::printf("start-up of %s, %d rounds, offscreen, credential store: %s\n", qPrintable(program), rounds,
                secretServiceAnswers() ? "secret service answers" : "none answers (settings wait for it)");
    std::vector<double> firstTable, firstShown, againTable, againShown, rss, anon, hwm;
    bool failed = false;
    for (int r = 0; r < rounds; ++r) {
        QTemporaryDir dir;
        for (const bool first : {true, false}) {
            const Start s = launch(program, dir.path());
            if (!s.ok) {
                std::printf("round %d %s: failed: %s\n", r + 1, first ? "first" : "again", qPrintable(s.error));
                failed = true;
                continue;
            }
            std::printf("round %d %-5s table %7.1f ms  shown %7.1f ms  idle RSS %6.1f MB (anon %5.1f, peak %6.1f)  %d lines\n",
                        r + 1, first ? "first" : "again", s.tableMs, s.shownMs, s.rssMb, s.anonMb, s.hwmMb, s.lines);
            (first ? firstTable : againTable).push_back(s.tableMs);
            (first ? firstShown : againShown).push_back(s.shownMs);
            if (!first) {
                rss.push_back(s.rssMb);
                anon.push_back(s.anonMb);
                hwm.push_back(s.hwmMb);
            }
        }
    }
    // Summary lines for scripts/bench.sh: medians over the rounds.
    std::printf("STARTUP first table_ms %.1f shown_ms %.1f\n", median(firstTable), median(firstShown));
    std::printf("STARTUP again table_ms %.1f shown_ms %.1f\n", median(againTable), median(againShown));
    std::printf("STARTUP idle rss_mb %.1f anon_mb %.1f peak_mb %.1f\n", median(rss), median(anon), median(hwm));
    return failed ? 1 : 0;
}
