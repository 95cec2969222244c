#include "widgets/queuerun.h"

#include "global/concurrency.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "model/recovery.h"
#include "utils/log.h"
#include "widgets/apirequest.h"
#include "widgets/runsafety.h"

#include <QCoreApplication>
#include <QMap>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace widgets {
namespace {

// Held by a runner for its whole life: two runners never fetch and dispatch at once.
std::mutex g_runnerMutex;
// Bumped by every confirmed start; a runner whose start has been superseded leaves its
// loop after the wave in flight and hands over silently to the newer one.
std::atomic<quint64> g_generation{0};
// Set for good when the program quits: no wave and no run starts after it.
std::atomic<bool> g_stopping{false};

// A verdict write gets this many passes by the runner after the worker's own attempt. A
// locked file costs one busy wait (5 s) per pass, a full disk fails at once; either way
// the run pauses soon instead of paying for answers it cannot keep.
constexpr int kStorePasses = 2;
constexpr int kStorePauseMs = 500;
// Quitting waits this long at most for the wave in flight: its requests end within their
// 5 s time-out and each verdict write within one busy wait, with room to spare.
constexpr int kQuitWaitMs = 30000;

// Answered verdicts whose write failed, by record id. Their records are still waiting in
// the table; no wave is fetched while any is held, so none is sent twice.
struct HeldVerdict {
    model::Persons person;
    model::Verdict verdict;
    model::Delivery delivery = model::Delivery::Answered;
};
std::mutex g_heldMutex;
QMap<qint64, HeldVerdict> g_held;

void holdVerdict(const model::Persons& person, const model::Verdict& verdict, model::Delivery delivery)
{
    std::lock_guard lock(g_heldMutex);
    g_held.insert(person.Id, {person, verdict, delivery});
}

// Stores the held verdicts, at most `passes` passes over them (the first at once, the
// later ones after a short pause). A pass stops at its first failure: the others would
// meet the same fault and each could cost a busy wait. Returns the last error, empty when
// nothing is held any more.
QString storeHeld(int passes)
{
    QString error;
    for (int pass = 0; pass < passes; ++pass) {
        QList<HeldVerdict> held;
        {
            std::lock_guard lock(g_heldMutex);
            held = g_held.values();
        }
        if (held.isEmpty())
            return {};
        if (pass > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kStorePauseMs * pass));
        utils::Log({QStringLiteral("保存暂存结果："), QString::number(held.size())});
        error.clear();
        for (const HeldVerdict& h : held) {
            const utils::Result<qint64> stored = model::UpdateResult(h.verdict, h.person, h.delivery);
            if (!stored.ok()) {
                error = stored.error;
                break;
            }
            // 0 rows: the record is gone (the table was cleared); nothing left to keep.
            std::lock_guard lock(g_heldMutex);
            g_held.remove(h.person.Id);
        }
        if (error.isEmpty())
            return {};
    }
    return error;
}

// Worker threads keep their HTTP connection warm from wave to wave. Jobs pass through a
// queue under a standard mutex (visible to thread checkers); at most 20 run at once, the
// most a wave ever starts. The threads are joined by stop(), never detached.
class WorkerThreads {
public:
    explicit WorkerThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { loop(); });
    }

    void start(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }

    // Lets the threads finish the queued jobs, then joins them.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_ready.notify_all();
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Threads are joined by StopRunner at the latest when the application object goes, for
// programs (and tests) that never call it themselves.
void stopAtExit()
{
    static std::once_flag once;
    std::call_once(once, [] { qAddPostRoutine(StopRunner); });
}

WorkerThreads* workerPool()
{
    stopAtExit();
    // Not destroyed: StopRunner joins its threads, and an object nobody uses is left alone
    // while the statics of the process are torn down.
    static WorkerThreads* pool = new WorkerThreads(20);
    return pool;
}

// The runner threads that StartRunner made, joined by StopRunner or by a later start once
// they have returned.
struct RunnerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
std::mutex g_threadsMutex;
std::condition_variable g_threadsIdle;
std::vector<RunnerThread> g_runners;
int g_active = 0;  // under g_threadsMutex

QString mapText(const global::StringMap& map)
{
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << it.key() + QLatin1Char(':') + it.value();
    return QStringLiteral("map[") + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}

void runGeneration(quint64 generation, const std::shared_ptr<RunReporter>& reporter)
{
    std::lock_guard runLock(g_runnerMutex);
    auto current = [generation] { return generation == g_generation.load() && !g_stopping.load(); };
    if (!current())
        return;

    const QString api = global::GetCurrentApi();
    const qint64 n = global::StoredConcurrency(api, 1);
    const QString appKey = global::GetPreferenceStr(api, QStringLiteral("key"), QString());
    // Masked under a name of the run's own: a key saved meanwhile does not unmask the one
    // this run still sends.
    utils::RegisterSecret(QStringLiteral("run"), appKey);

    const QString url = global::GetApiInfoStr(api, QStringLiteral("url"));
    const QString method = global::GetApiInfoStr(api, QStringLiteral("method"));
    global::StringMap header = global::GetApiInfoMap(api, QStringLiteral("header"));
    global::StringMap params = global::GetApiInfoMap(api, QStringLiteral("params"));
    const global::RuleMap response = global::GetApiInfoMapI(api, QStringLiteral("response"));
    const QString checkCode = global::GetApiInfoStr(api, QStringLiteral("checkCode"));

    utils::Log({QStringLiteral("key："), utils::MaskKey(appKey), mapText(params)});
    ApplyKeyRule(global::GetApiInfoStr(api, QStringLiteral("authtype")), appKey, header, params);

    const std::shared_ptr<utils::PoolChanWt> pool = utils::NewPool(int(n));
    WaveMarker marker;  // see widgets/runsafety.h
    bool storeRefused = false;
    bool firstPage = true;

    while (global::GetRunState() == global::RunState::Start && current()) {
        // Verdicts kept from an earlier wave go first. While any is held no wave is
        // fetched: its record is still waiting and would be sent again.
        if (const QString error = storeHeld(kStorePasses); !error.isEmpty()) {
            storeRefused = true;
            reporter->verdictStoreFailed(HeldVerdictCount(), error);
            break;
        }
        const utils::Result<QList<model::Persons>> wave = model::QueueList(n);
        if (!wave.ok()) {
            storeRefused = true;
            reporter->queueFailed(wave.error);
            break;
        }
        // Durably marked before any request goes out (see model/inflight.h).
        if (const QString error = marker.markWave(wave.value); !error.isEmpty()) {
            storeRefused = true;
            reporter->queueFailed(error);
            break;
        }
        for (const model::Persons& person : wave.value) {
            pool->Add(1);
            workerPool()->start(
                [=] { apiRequest(pool, reporter, url, method, checkCode, header, params, person, response); });
        }
        marker.premarkNext(wave.value, n);
        pool->Wait();

        // A paid answer that could not be stored is retried here; if the store still
        // refuses, the run pauses. Even a short wave does: its records are not done.
        // Quitting allows one pass, so the wait stays bounded.
        if (const QString error = storeHeld(g_stopping.load() ? 1 : kStorePasses); !error.isEmpty()) {
            storeRefused = true;
            reporter->verdictStoreFailed(HeldVerdictCount(), error);
            break;
        }

        WaveReport report;
        report.concurrency = n;
        report.size = wave.value.size();
        // A failed count shows as 0 done; the store has logged why.
        report.completed = model::CompletedCount().value;
        report.total = global::RecordTotal();
        report.pageSize = global::PageSize();
        report.firstPage = firstPage;
        reporter->waveDone(report);
        if (report.size < n)
            reporter->allFetched();
        if (report.completed > report.pageSize && firstPage) {
            reporter->firstPageDone(report.pageSize);
            firstPage = false;
        }
    }

    const global::RunState state = global::GetRunState();
    marker.release(storeRefused);
    reporter->left(state);
    utils::RegisterSecret(QStringLiteral("run"), QString());
    if (!current())
        return;  // a newer start carries on and reports the end itself; or the program quits
    if (state == global::RunState::End)
        reporter->ended();
    else if (state == global::RunState::Pause)
        reporter->stoppedPaused();
}

std::shared_ptr<RunReporter> orWindow(std::shared_ptr<RunReporter> reporter)
{
    return reporter ? std::move(reporter) : WindowReporter();
}

}  // namespace

void queueRun(std::shared_ptr<RunReporter> reporter)
{
    runGeneration(g_generation.load(), orWindow(std::move(reporter)));
}

void apiRequest(const std::shared_ptr<utils::PoolChanWt>& pool, const std::shared_ptr<RunReporter>& reporter,
                const QString& url, const QString& method, const QString& checkCode,
                const global::StringMap& header, global::StringMap params, model::Persons person,
                const global::RuleMap& response)
{
    ApplyFieldRule(params, person);
    model::Delivery delivery = model::Delivery::Answered;
    const model::Verdict verdict =
        ApiRequstDispatch(url, method, checkCode, header, params, response, *reporter, &delivery);
    // The answer is paid for: a write that fails keeps it for the runner to store later.
    if (!model::UpdateResult(verdict, person, delivery).ok())
        holdVerdict(person, verdict, delivery);
    pool->Done();
}

void StartRunner(std::shared_ptr<RunReporter> reporter)
{
    if (g_stopping.load())
        return;
    stopAtExit();
    const quint64 generation = ++g_generation;
    auto done = std::make_shared<std::atomic<bool>>(false);
    reporter = orWindow(std::move(reporter));
    std::lock_guard lock(g_threadsMutex);
    // Runners that have returned are joined here, so the list stays short.
    for (auto it = g_runners.begin(); it != g_runners.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = g_runners.erase(it);
        } else {
            ++it;
        }
    }
    ++g_active;
    g_runners.push_back({std::thread([generation, done, reporter] {
                             runGeneration(generation, reporter);
                             // Under the lock: whoever sees done joins a thread that no
                             // longer waits for anything.
                             std::lock_guard lock(g_threadsMutex);
                             --g_active;
                             done->store(true);
                             g_threadsIdle.notify_all();
                         }),
                         done});
}

bool RunnerActive()
{
    std::lock_guard lock(g_threadsMutex);
    return g_active > 0;
}

void StopRunner()
{
    if (g_stopping.exchange(true))
        return;
    ++g_generation;  // the runner leaves after its wave, without dialogs or refreshes
    utils::Log({QStringLiteral("退出：等待进行中的请求")});
    std::vector<RunnerThread> runners;
    {
        std::unique_lock lock(g_threadsMutex);
        if (!g_threadsIdle.wait_for(lock, std::chrono::milliseconds(kQuitWaitMs), [] { return g_active == 0; })) {
            // Leaving through main would destroy what the runner still uses; ending here
            // loses only the wave in flight, whose records stay waiting.
            utils::Log({QStringLiteral("退出：等待超时，未保存的结果："), QString::number(HeldVerdictCount())});
            std::fflush(stdout);
            std::_Exit(1);
        }
        runners.swap(g_runners);
    }
    for (RunnerThread& r : runners)
        r.thread.join();
    workerPool()->stop();
    // Verdicts still held from an earlier pause get one more chance; what the store still
    // refuses goes to the recovery file, which the next start stores before anything else.
    // The store logged the write's error.
    if (!storeHeld(1).isEmpty())
        utils::Log({QStringLiteral("退出：结果未能保存，写入恢复文件："), QString::number(HeldVerdictCount())});
    if (const QString error = model::WriteRecoveryFile({HeldVerdicts(), UnsentMarks()}); !error.isEmpty())
        utils::Log({QStringLiteral("退出：恢复文件未能写入："), error});
}

QList<model::HeldRecord> HeldVerdicts()
{
    std::lock_guard lock(g_heldMutex);
    QList<model::HeldRecord> out;
    for (const HeldVerdict& h : std::as_const(g_held))
        out << model::HeldRecord{h.person.Id, h.verdict, h.delivery};
    return out;
}

void HoldRecoveredVerdicts(const QList<model::HeldRecord>& records)
{
    std::lock_guard lock(g_heldMutex);
    for (const model::HeldRecord& r : records) {
        model::Persons person;
        person.Id = r.id;
        g_held.insert(r.id, {person, r.verdict, r.delivery});
    }
}

int HeldVerdictCount()
{
    std::lock_guard lock(g_heldMutex);
    return int(g_held.size());
}

QString StoreHeldVerdicts()
{
    return storeHeld(1);
}

void DropHeldVerdicts()
{
    std::lock_guard lock(g_heldMutex);
    if (!g_held.isEmpty())
        utils::Log({QStringLiteral("丢弃暂存结果（记录已清空）："), QString::number(g_held.size())});
    g_held.clear();
}

}  // namespace widgets
