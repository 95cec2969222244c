#include "run/batchrunner.h"

#include "global/concurrency.h"
#include "global/screen.h"
#include "global/settings.h"
#include "model/batchinterface.h"
#include "model/inflight.h"
#include "model/sentwave.h"
#include "run/apirequest.h"
#include "run/verdictwriter.h"
#include "utils/chanwt.h"
#include "utils/exithook.h"
#include "utils/httprequest.h"
#include "utils/log.h"

#include <QThread>
#include <chrono>
#include <deque>
#include <functional>

namespace widgets {
namespace {

// A verdict write gets this many passes by the runner after the worker's own attempt. A
// locked file costs one busy wait (5 s) per pass, a full disk fails at once; either way
// the run pauses soon instead of paying for answers it cannot keep.
constexpr int kStorePasses = 2;
constexpr int kStorePauseMs = 500;
// The most records a wave ever starts, and so the number of worker threads.
constexpr int kWorkers = 20;

QString mapText(const global::StringMap& map)
{
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << it.key() + QLatin1Char(':') + it.value();
    return QStringLiteral("map[") + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}

}  // namespace

double WaveReport::progress() const
{
    return total > 0 ? double(completed) / double(total) : 0.0;
}

// Worker threads keep their HTTP connection warm from wave to wave. Jobs pass through a
// queue under a standard mutex (visible to thread checkers). The threads are joined by
// stop(), never detached.
class WorkerThreads {
public:
    explicit WorkerThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { loop(); });
    }
    ~WorkerThreads() { stop(); }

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
            if (t.joinable() && t.get_id() != std::this_thread::get_id())
                t.join();
    }

    bool owns(std::thread::id id) const
    {
        for (const std::thread& t : m_threads)
            if (t.get_id() == id)
                return true;
        return false;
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

BatchRunner::BatchRunner(global::Screen& screen, QObject* parent)
    : QObject(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("batchRunner"));
}

BatchRunner::~BatchRunner()
{
    // Unhooked first: an exit() on another thread that is stopping this runner now is
    // waited for.
    m_exitHook.reset();
    stop();
}

bool BatchRunner::onOffer() const
{
    const utils::Result<model::MarkedRecords> marked = model::ListMarked();
    // Unreadable marks count as on offer: "完成" would tell the operator to export.
    return !marked.ok() || !marked.value.undelivered.isEmpty() || !marked.value.uncertain.isEmpty();
}

void BatchRunner::endIfDone()
{
    if (active() || m_stopping.load() || m_screen.runState() != global::RunState::Pause)
        return;
    const utils::Result<qint64> waiting = model::UnCompletedCount();
    if (!waiting.ok() || waiting.value > 0 || onOffer())
        return;  // "开始" sends what the operator chose to send again
    toState(global::RunState::End, global::RunButtonMode::Done);
    emit ended();
}

void BatchRunner::toState(global::RunState state, global::RunButtonMode mode)
{
    emit buttonChanged(mode, m_screen.setRunState(state));
}

void BatchRunner::start()
{
    if (m_stopping.load())
        return;
    toState(global::RunState::Start, global::RunButtonMode::Pause);
    // Made anew with every start, after the HTTP libraries are set up, so that exit() runs
    // it before their exit handlers and before the statics this run makes. Not under the
    // threads lock: an exit() stopping this runner holds the hooks' lock.
    utils::InitHttp();
    m_exitHook = std::make_unique<utils::ExitHook>([this] { stop(); });
    std::lock_guard lock(m_threadsMutex);
    if (!m_workers) {
        m_workers = std::make_unique<WorkerThreads>(kWorkers);
        m_writer = std::make_unique<VerdictWriter>([this](const model::VerdictWrite& w) { hold(w); });
    }
    // Runners that have returned are joined here, so the list stays short.
    for (auto it = m_runners.begin(); it != m_runners.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_runners.erase(it);
        } else {
            ++it;
        }
    }
    const quint64 generation = ++m_generation;
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++m_active;
    m_runners.push_back({std::thread([this, generation, done] {
                             runGeneration(generation);
                             // Under the lock: whoever sees done joins a thread that no
                             // longer waits for anything.
                             std::lock_guard lock(m_threadsMutex);
                             --m_active;
                             done->store(true);
                             m_threadsIdle.notify_all();
                         }),
                         done});
}

void BatchRunner::pause(const QString& message)
{
    toState(global::RunState::Pause, global::RunButtonMode::Start);
    emit paused(message);
}

void BatchRunner::stop()
{
    if (m_stopping.exchange(true))
        return;
    ++m_generation;  // the runner leaves after its wave, without dialogs or refreshes
    utils::Log({QStringLiteral("退出：等待进行中的请求")});
    std::vector<RunnerThread> runners;
    {
        std::unique_lock lock(m_threadsMutex);
        // The wave in flight ends within the requests' time-out and the store's busy waits.
        m_threadsIdle.wait(lock, [this] {
            if (m_active == 0)
                return true;
            // Called from a thread of this runner (exit() inside a worker): it cannot wait
            // for itself.
            const auto self = std::this_thread::get_id();
            for (const RunnerThread& r : m_runners)
                if (r.thread.get_id() == self)
                    return true;
            return (m_workers && m_workers->owns(self)) || (m_writer && m_writer->owns(self));
        });
        runners.swap(m_runners);
    }
    for (RunnerThread& r : runners)
        if (r.thread.get_id() != std::this_thread::get_id())
            r.thread.join();
    if (m_workers)
        m_workers->stop();
    // After the workers: the last verdicts they handed over are written (or held).
    if (m_writer)
        m_writer->stop();
    // Verdicts still held from an earlier pause get one more chance; what the store still
    // refuses goes to the recovery file, which the next start stores before anything else.
    // The store logged the write's error.
    if (!storeHeld(1).ok())
        utils::Log({QStringLiteral("退出：结果未能保存，写入恢复文件："), QString::number(heldCount())});
    if (const utils::Result<void> written = model::WriteRecoveryFile({heldVerdicts(), m_unsent.list()});
        !written.ok())
        utils::Log({QStringLiteral("退出：恢复文件未能写入："), written.error});
}

utils::Result<void> BatchRunner::storeHeldNow()
{
    return storeHeld(1);
}

QList<model::HeldRecord> BatchRunner::heldVerdicts() const
{
    std::lock_guard lock(m_heldMutex);
    QList<model::HeldRecord> out;
    for (const model::VerdictWrite& h : std::as_const(m_held))
        out << model::HeldRecord{h.person.Id, h.verdict, h.delivery};
    return out;
}

void BatchRunner::holdRecovered(const QList<model::HeldRecord>& records)
{
    std::lock_guard lock(m_heldMutex);
    for (const model::HeldRecord& r : records) {
        model::Persons person;
        person.Id = r.id;
        m_held.insert(r.id, {person, r.verdict, r.delivery});
    }
}

bool BatchRunner::active() const
{
    std::lock_guard lock(m_threadsMutex);
    return m_active > 0;
}

int BatchRunner::heldCount() const
{
    std::lock_guard lock(m_heldMutex);
    return int(m_held.size());
}

void BatchRunner::dropHeld()
{
    std::lock_guard lock(m_heldMutex);
    if (!m_held.isEmpty())
        utils::Log({QStringLiteral("丢弃暂存结果（记录已清空）："), QString::number(m_held.size())});
    m_held.clear();
}

// Stores the held verdicts, at most `passes` passes over them (the first at once, the
// later ones after a short pause). A pass stops at its first failure: the others would
// meet the same fault and each could cost a busy wait. Returns the last error, empty when
// nothing is held any more.
utils::Result<void> BatchRunner::storeHeld(int passes)
{
    QString error;
    for (int pass = 0; pass < passes; ++pass) {
        QList<model::VerdictWrite> held;
        {
            std::lock_guard lock(m_heldMutex);
            held = m_held.values();
        }
        if (held.isEmpty())
            return {};
        if (pass > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kStorePauseMs * pass));
        utils::Log({QStringLiteral("保存暂存结果："), QString::number(held.size())});
        error.clear();
        for (const model::VerdictWrite& h : held) {
            const utils::Result<qint64> stored = model::UpdateResult(h.verdict, h.person, h.delivery);
            if (!stored.ok()) {
                error = stored.error;
                break;
            }
            // 0 rows: the record is gone (the table was cleared); nothing left to keep.
            std::lock_guard lock(m_heldMutex);
            m_held.remove(h.person.Id);
        }
        if (error.isEmpty())
            return {};
    }
    return {error};
}

RunPlan BatchRunner::readPlan(const QString& api, QString* appKey) const
{
    RunPlan plan;
    plan.concurrency = global::StoredConcurrency(api, 1);
    const global::InterfaceDescriptor& d = global::DescriptorOf(api);
    *appKey = global::GetPreferenceStr(d.keySetting, QString(), QString());
    plan.url = d.request.url();
    plan.method = d.request.method;
    plan.header = d.request.header;
    plan.params = d.request.params;
    plan.auth = d.request.auth;
    plan.answer = d.answer;
    plan.codeExp = m_screen.codeExp();
    return plan;
}

void BatchRunner::hold(const model::VerdictWrite& write)
{
    // The answer is paid for: a write that fails keeps it for the runner to store later.
    // Its record stays marked in flight meanwhile, so no wave takes it again.
    std::lock_guard lock(m_heldMutex);
    m_held.insert(write.person.Id, write);
}

void BatchRunner::runOne(const RunPlan& plan, const model::Persons& person)
{
    global::StringMap params = plan.params;
    ApplyFieldRule(params, person);
    const Dispatched sent = ApiRequstDispatch(plan.url, plan.method, plan.header, params, plan.answer, plan.codeExp);
    if (sent.pause)
        pause(*sent.pause);
    m_writer->hand({person, sent.verdict, sent.delivery});
}

std::unique_ptr<utils::PoolChanWt> BatchRunner::sendWave(const RunPlan& plan, const QList<model::Persons>& wave)
{
    // One token for each request of the wave, given back once its verdict is with the writer.
    auto out = std::make_unique<utils::PoolChanWt>(int(wave.size()));
    out->Add(int(wave.size()));
    for (const model::Persons& person : wave) {
        m_workers->start([this, &plan, person, pool = out.get()] {
            runOne(plan, person);
            pool->Done();
        });
    }
    return out;
}

// One run's waves on its runner thread: what runGeneration keeps from wave to wave. A wave
// is sent once the one before is answered; while its requests are out, the wave before is
// stored and reported and the next one is reserved, so no commit stands between waves.
class BatchRunner::WaveLoop {
public:
    WaveLoop(BatchRunner& runner, const RunPlan& plan, std::function<bool()> current)
        : m_runner(runner)
        , m_plan(plan)
        , m_n(plan.concurrency)
        , m_current(std::move(current))
    {
    }

    // Sends waves until the batch is done, the run pauses or stops, or the store refuses;
    // then every verdict of the run is stored or held, and the marks of what was never sent
    // are gone.
    void run();

private:
    bool starting() const { return m_runner.m_screen.runState() == global::RunState::Start && m_current(); }
    // The store refused a write: the run pauses, and what it could not write stays marked
    // or held for the next start.
    void refused();
    void queueRefused(const QString& error);
    bool heldStored();
    void report(const QList<model::Persons>& wave);
    void settle(std::optional<QList<model::Persons>>& wave);
    std::optional<QList<model::Persons>> fetchAndMark();
    bool letGo(const QList<model::Persons>& wave);

    BatchRunner& m_runner;
    const RunPlan& m_plan;
    const qint64 m_n;
    const std::function<bool()> m_current;
    std::unique_ptr<model::SentWaveFile> m_sentFile;
    std::optional<WaveMarker> m_marker;
    bool m_storeRefused = false;     // no wave after the one out
    bool m_verdictsRefused = false;  // of which, verdicts (held in memory)
    QString m_verdictError;
    bool m_firstPage = true;
};

void BatchRunner::WaveLoop::refused()
{
    m_storeRefused = true;
    m_runner.toState(global::RunState::Pause, global::RunButtonMode::Start);
}

void BatchRunner::WaveLoop::queueRefused(const QString& error)
{
    refused();
    emit m_runner.queueFailed(error);
}

// Verdicts kept from earlier waves are stored again; false when the store still refuses.
// Quitting allows one pass, so the wait stays bounded.
bool BatchRunner::WaveLoop::heldStored()
{
    if (m_runner.heldCount() == 0)
        return true;
    const utils::Result<void> stored = m_runner.storeHeld(m_runner.m_stopping.load() ? 1 : kStorePasses);
    if (stored.ok())
        return true;
    m_verdictsRefused = true;
    m_verdictError = stored.error;
    refused();
    return false;
}

void BatchRunner::WaveLoop::report(const QList<model::Persons>& wave)
{
    global::Screen& screen = m_runner.m_screen;
    WaveReport report;
    report.concurrency = m_n;
    report.size = wave.size();
    // A failed count shows as 0 done; the store has logged why.
    report.completed = model::CompletedCount().value;
    report.total = screen.recordTotal();
    report.pageSize = screen.pageSize();
    report.firstPage = m_firstPage;
    utils::Log({QStringLiteral("--执行任务："), QString::number(report.concurrency), QString::number(report.size),
                QString::number(report.completed), QString::number(report.total), QString::number(report.progress()),
                QString::number(report.pageSize), QString::number(report.completed),
                report.firstPage ? QStringLiteral("true") : QStringLiteral("false")});
    emit m_runner.waveDone(report);
    if (report.size < m_n) {
        // Nothing waits any more: the run ends after this wave.
        screen.setRunState(global::RunState::End);
        emit m_runner.allFetched();
    }
    if (report.completed > report.pageSize && m_firstPage) {
        emit m_runner.firstPageDone(report.pageSize);
        m_firstPage = false;
    }
}

// An answered wave is reported once its verdicts are stored (the writer may still be at
// them while the next wave is out). A paid answer the store refused is tried again here;
// if the store still refuses, the run pauses and says no more of its waves.
void BatchRunner::WaveLoop::settle(std::optional<QList<model::Persons>>& wave)
{
    if (!wave)
        return;
    m_runner.m_writer->flush();
    if (!m_verdictsRefused && heldStored())
        report(*wave);
    wave.reset();
}

// A wave fetched and marked with a commit of its own: the first of the run, or one no
// reservation covers. Verdicts held from earlier waves go first: while any is held no wave
// is fetched, its record is still waiting and would be sent again.
std::optional<QList<model::Persons>> BatchRunner::WaveLoop::fetchAndMark()
{
    if (!heldStored())
        return std::nullopt;
    const utils::Result<QList<model::Persons>> wave = model::QueueList(m_n);
    if (!wave.ok()) {
        queueRefused(wave.error);
        return std::nullopt;
    }
    // Durably marked before any request goes out (see model/inflight.h).
    if (const utils::Result<void> marked = m_marker->markWave(wave.value); !marked.ok()) {
        queueRefused(marked.error);
        return std::nullopt;
    }
    return wave.value;
}

// The sent-wave file names the wave before its requests leave (an empty one sends none).
bool BatchRunner::WaveLoop::letGo(const QList<model::Persons>& wave)
{
    if (wave.isEmpty())
        return true;
    if (const utils::Result<void> written = m_marker->letGo(wave); !written.ok()) {
        queueRefused(written.error);
        return false;
    }
    return true;
}

void BatchRunner::WaveLoop::run()
{
    if (!starting())
        return;
    utils::Result<std::unique_ptr<model::SentWaveFile>> opened = model::SentWaveFile::Open();
    if (!opened.ok()) {
        queueRefused(opened.error);
        return;
    }
    m_sentFile = std::move(opened.value);
    m_marker.emplace(m_runner.m_unsent, *m_sentFile);

    QList<model::Persons> wave;                       // the wave out
    std::unique_ptr<utils::PoolChanWt> out;           // its requests
    std::optional<QList<model::Persons>> unreported;  // answered, its report still to come
    if (std::optional<QList<model::Persons>> first = fetchAndMark(); first && letGo(*first)) {
        wave = *first;
        out = m_runner.sendWave(m_plan, wave);
    }
    while (out) {
        // While the requests are out: the wave before is stored and reported, the next one
        // reserved.
        settle(unreported);
        if (!m_storeRefused && wave.size() == m_n && starting())
            m_marker->reserveNext(wave, m_n);
        out->Wait();
        unreported = wave;

        // The next wave follows only a full one, while the run is still "start".
        if (m_storeRefused || wave.size() < m_n || !starting())
            break;
        if (m_runner.m_writer->refusing()) {
            // The store has just refused a verdict: it is stored again before another wave
            // is paid for, or the run pauses.
            settle(unreported);
            if (m_storeRefused)
                break;
        }
        std::optional<QList<model::Persons>> next = m_marker->takeReserved();
        if (!next) {
            // No reservation at hand: this wave is stored before the next is fetched.
            settle(unreported);
            if (!m_storeRefused)
                next = fetchAndMark();
        }
        if (!next || !letGo(*next))
            break;
        wave = *next;
        out = m_runner.sendWave(m_plan, wave);
    }
    settle(unreported);
    if (m_verdictsRefused) {
        // The store logged the write's error; this line counts what waits in memory.
        utils::Log({QStringLiteral("结果保存失败，暂存："), QString::number(m_runner.heldCount())});
        emit m_runner.verdictStoreFailed(m_runner.heldCount(), m_verdictError);
    }
    m_marker->release(m_storeRefused);
}

void BatchRunner::runGeneration(quint64 generation)
{
    std::lock_guard runLock(m_runMutex);
    auto current = [this, generation] { return generation == m_generation.load() && !m_stopping.load(); };
    if (!current())
        return;

    const QString api = global::GetCurrentApi();
    // Nothing goes to another interface than the batch's: the selection is shared by every
    // folder and may have changed since "开始" was checked (see model/batchinterface.h).
    if (const utils::Result<void> batch = model::CheckBatchInterface(api); !batch.ok()) {
        utils::Log({QStringLiteral("拒绝发送："), batch.error});
        pause(batch.error);
        emit refused(batch.error);
    }
    QString appKey;
    RunPlan plan = readPlan(api, &appKey);
    // Masked under a name of the run's own: a key saved meanwhile does not unmask the one
    // this run still sends.
    utils::RegisterSecret(QStringLiteral("run"), appKey);
    utils::Log({QStringLiteral("key："), utils::MaskKey(appKey), mapText(plan.params)});
    ApplyKeyRule(plan.auth, appKey, plan.header, plan.params);

    WaveLoop(*this, plan, current).run();

    const global::RunState state = m_screen.runState();
    utils::Log({QStringLiteral("任务暂停或结束："), global::RunStateText(state)});
    emit left(state);
    utils::RegisterSecret(QStringLiteral("run"), QString());
    if (!current())
        return;  // a newer start carries on and reports the end itself; or the program quits
    if (state == global::RunState::End && onOffer()) {
        // Records whose request failed in transport are not done: the run pauses and
        // offers them, and ends only once nothing is left on offer.
        toState(global::RunState::Pause, global::RunButtonMode::Start);
        emit pausedOnOffer();
    } else if (state == global::RunState::End) {
        // "完成" only while the state is still "end": not over a pause made since.
        if (const quint64 stamp = m_screen.stampIfState(global::RunState::End))
            emit buttonChanged(global::RunButtonMode::Done, stamp);
        emit ended();
    } else if (state == global::RunState::Pause) {
        emit stoppedPaused();
    }
}

}  // namespace widgets
