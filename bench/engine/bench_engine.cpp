// Throughput of the batch runner against the provider simulator on loopback: records per
// second beside the ideal (concurrency / mean latency), and CPU time per record; beside
// them, the same waves of bare requests, what this machine and the simulator allow.
#include "global/api.h"
#include "global/function.h"
#include "global/runstate.h"
#include "global/screen.h"
#include "global/settings.h"
#include "model/database.h"
#include "support/providersim.h"
#include "support/workdir.h"
#include "support/runscreen.h"
#include "run/apirequest.h"
#include "run/batchrunner.h"
#include "utils/httprequest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <barrier>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Starts the simulator and points the catalogue at it; says why when it does not start.
bool startSimulator(testsupport::ProviderSim& sim, const char* label, const QStringList& simFlags)
{
    QString error;
    if (!sim.start(simFlags, &error)) {
        std::printf("%s: simulator did not start: %s\n", label, qPrintable(error));
        return false;
    }
    global::InitCatalogue({sim.host(), sim.host(), sim.tlsHost(), sim.host()});
    return true;
}

QString nameOf(int i)
{
    return QStringLiteral("张%1").arg(i);
}

QString idcardOf(int i)
{
    return QStringLiteral("1101051949%1").arg(i, 8, 10, QLatin1Char('0'));
}

// "<label> N rec X s R rec/s ideal I P% cpu C ms/rec", then what extra says.
void printRate(const char* label, qint64 done, double wall, double cpu, double meanLatencyMs, int concurrency,
               const QString& extra = QString())
{
    const double rate = done / wall;
    const double ideal = concurrency / (meanLatencyMs / 1000.0);
    std::printf("%-28s %6lld rec %8.2f s %9.1f rec/s  ideal %6.1f  %5.1f%%  cpu %.3f ms/rec%s\n", label,
                static_cast<long long>(done), wall, rate, ideal, 100.0 * rate / ideal, 1000.0 * cpu / done,
                qPrintable(extra));
}

void runCase(const char* label, const QStringList& simFlags, double meanLatencyMs, int records, int concurrency)
{
    testsupport::WorkDir dir;
    testsupport::RunScreen screen(testsupport::RunScreen::ValuesOnly);
    widgets::BatchRunner runner(screen.screen());
    testsupport::OpenFreshPreferences(dir.file("prefs"));
    testsupport::ProviderSim sim;
    if (!startSimulator(sim, label, simFlags))
        return;
    model::InitDatabase();
    utils::Sheet sheet;
    sheet.rows << QStringList{QStringLiteral("姓名"), QStringLiteral("身份证号")};
    for (int i = 0; i < records; ++i)
        sheet.rows << QStringList{nameOf(i), idcardOf(i)};
    model::BatchInsert(sheet);
    screen.screen().setRecordTotal(records);
    const QString api = QStringLiteral("[641]身份证实名认证(Tovra)");
    global::SetPreferenceStr("selectedApi", QString(), api);
    global::SetPreferenceStr(api, "concurrency", QString::number(concurrency));
    global::SetPreferenceStr(api, "key", QStringLiteral("0123456789abcdef0123456789abcdef"));

    const double cpu0 = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    runner.start();
    // The event loop sleeps between polls, so that waiting costs no CPU of its own.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!runner.active())
            loop.quit();
    });
    poll.start(2);
    loop.exec();
    const double wall = timer.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    printRate(label, model::CompletedCount().value, wall, cpu, meanLatencyMs, concurrency);
}

// The peer: the same requests in the same waves of 20 (every thread sends one, then all
// wait for the slowest), with nothing parsed, logged or stored. What this machine and the
// simulator allow a wave-by-wave runner at best.
void runBareWaves(const char* label, const QStringList& simFlags, double meanLatencyMs, int records, int concurrency)
{
    testsupport::ProviderSim sim;
    if (!startSimulator(sim, label, simFlags))
        return;
    const global::InterfaceDescriptor& d = global::DescriptorOf(QStringLiteral("[641]身份证实名认证(Tovra)"));
    const QString url = d.request.url();
    const QString method = d.request.method;
    global::StringMap header = d.request.header;
    global::StringMap params = d.request.params;
    widgets::ApplyKeyRule(d.request.auth, QStringLiteral("0123456789abcdef0123456789abcdef"), header, params);

    const int waves = records / concurrency;
    std::atomic<int> failed{0};
    std::barrier sync(concurrency);
    const double cpu0 = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < concurrency; ++t)
        threads.emplace_back([&, t] {
            for (int w = 0; w < waves; ++w) {
                model::Persons person;
                person.Realname = nameOf(w * concurrency + t);
                person.Idcard = idcardOf(w * concurrency + t);
                global::StringMap mine = params;
                widgets::ApplyFieldRule(mine, person);
                if (!utils::HttpRequest(method, url, mine, header, 5).ok())
                    ++failed;
                sync.arrive_and_wait();
            }
        });
    for (std::thread& t : threads)
        t.join();
    const double wall = timer.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    printRate(label, waves * concurrency, wall, cpu, meanLatencyMs, concurrency,
              QStringLiteral("  failed %1").arg(failed.load()));
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::printf("batch runner, %d records, concurrency 20\n", records);
    runCase("fixed 50 ms", {"--latency-ms", "50"}, 50.0, records, 20);
    runCase("uniform 20-200 ms", {"--latency-ms", "20", "--jitter-ms", "180"}, 110.0, records, 20);
    runBareWaves("bare waves, fixed 50 ms", {"--latency-ms", "50"}, 50.0, records, 20);
    return 0;
}
