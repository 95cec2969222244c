// bench_http: throughput and client CPU cost of utils::HttpRequest against the loopback
// provider simulator, with as many callers as a run can have (20).
#include "support/providersim.h"
#include "utils/httprequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Sends a fixed number of identical GET requests from a pool of threads to a local simulator and
// prints throughput and CPU cost per request. The threads share one counter that hands out the
// work and one that collects failures. CPU time is that of this process with all its threads,
// without child processes.
double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kThreads = 20;
    constexpr int kRequests = 10000;

    testsupport::ProviderSim sim;
    QString error;
    // With no simulated latency, the figures show the cost of the calls rather than time spent
    // waiting for a slow provider.
    if (!sim.start({QStringLiteral("--latency-ms"), QStringLiteral("0"), QStringLiteral("--tls-port"),
                    QStringLiteral("-1")},
                   &error)) {
        std::fprintf(stderr, "bench_http: %s\n", qPrintable(error));
        return 1;
    }
    const QString url = QStringLiteral("http://%1/idcard/query").arg(sim.host());
    const utils::StringMap header{{QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")}};

    // Each number goes to exactly one thread, so faster threads simply take more. Every thread
    // stops on its first number past the end, which leaves the counter at 10000 + 20 = 10020.
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < kRequests; i = next++) {
                // Built anew for each request, so this cost is part of the CPU figure.
                const utils::StringMap params{{QStringLiteral("key"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                                              {QStringLiteral("realname"), QStringLiteral("张三")},
                                              {QStringLiteral("idcard"), QStringLiteral("11010519491231002X")},
                                              {QStringLiteral("orderid"), QStringLiteral("1")}};
                if (!utils::HttpRequest(QStringLiteral("GET"), url, params, header, 5).ok())
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuStart;

    std::printf("requests %d threads %d failures %d\n", kRequests, kThreads, failures.load());
    std::printf("wall %.3f s  %.0f requests/s\n", seconds, kRequests / seconds);
    // For example, 1.5 s of CPU over 10000 requests prints as 150.0 us/request. Failed requests
    // count in the divisor too.
    std::printf("client cpu %.3f s  %.1f us/request\n", cpu, cpu * 1e6 / kRequests);
    sim.stop();
    return failures.load() == 0 ? 0 : 1;
}
