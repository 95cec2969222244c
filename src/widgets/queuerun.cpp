#include "widgets/queuerun.h"

#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "utils/log.h"
#include "widgets/apirequest.h"
#include "widgets/rowlist.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace widgets {
namespace {

// Held by a runner for its whole life: two runners never fetch and dispatch at once.
std::mutex g_runnerMutex;
// Bumped by every confirmed start; a runner whose start has been superseded leaves its
// loop after the wave in flight and hands over silently to the newer one.
std::atomic<quint64> g_generation{0};

// Runners started and not yet returned.
std::atomic<int> g_active{0};

// Worker threads live as long as the process, so each keeps its HTTP connection warm. Jobs
// pass through a queue under a standard mutex (visible to thread checkers); at most 20 run
// at once, the most a wave ever starts.
class WorkerThreads {
public:
    explicit WorkerThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            std::thread([this] { loop(); }).detach();
    }

    void start(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
};

WorkerThreads* workerPool()
{
    // Never destroyed: its threads may still wait on it while the process ends.
    static WorkerThreads* pool = new WorkerThreads(20);
    return pool;
}

QString mapText(const global::StringMap& map)
{
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << it.key() + QLatin1Char(':') + it.value();
    return QStringLiteral("map[") + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}

void runGeneration(quint64 generation)
{
    std::lock_guard runLock(g_runnerMutex);
    auto current = [generation] { return generation == g_generation.load(); };

    const QString api = global::GetCurrentApi();
    bool numeric = false;
    qint64 n = global::GetPreferenceStr(api, QStringLiteral("concurrency"), QStringLiteral("1")).toLongLong(&numeric);
    if (!numeric)
        n = 0;
    // Only a damaged setting gives less than 1; running it as 1 keeps the loop finite.
    if (n < 1)
        n = 1;
    const QString appKey = global::GetPreferenceStr(api, QStringLiteral("key"), QString());
    utils::RegisterSecret(appKey);

    const QString url = global::GetApiInfoStr(api, QStringLiteral("url"));
    const QString method = global::GetApiInfoStr(api, QStringLiteral("method"));
    global::StringMap header = global::GetApiInfoMap(api, QStringLiteral("header"));
    global::StringMap params = global::GetApiInfoMap(api, QStringLiteral("params"));
    const global::RuleMap response = global::GetApiInfoMapI(api, QStringLiteral("response"));
    const QString checkCode = global::GetApiInfoStr(api, QStringLiteral("checkCode"));

    utils::Log({QStringLiteral("key："), utils::MaskKey(appKey), mapText(params)});
    ApplyKeyRule(global::GetApiInfoStr(api, QStringLiteral("authtype")), appKey, header, params);

    const std::shared_ptr<utils::PoolChanWt> pool = utils::NewPool(int(n));
    bool firstPage = true;

    while (global::GetRunState() == global::RunState::Start && current()) {
        const utils::Result<QList<model::Persons>> wave = model::QueueList(n);
        if (!wave.ok()) {
            global::PauseRun(QStringLiteral("当前任务已暂停"));
            global::ErrorDialog(QStringLiteral("任务查询异常：") + wave.error);
            break;
        }
        for (const model::Persons& person : wave.value) {
            pool->Add(1);
            workerPool()->start([=] { apiRequest(pool, url, method, checkCode, header, params, person, response); });
        }
        pool->Wait();

        const qint64 completed = model::CompletedCount();
        const qint64 total = global::RecordTotal();
        // A total of 0 comes only from a failed table refresh; show 0 rather than divide by it.
        const double progress = total > 0 ? double(completed) / double(total) : 0.0;
        global::SetRunProgress(progress);
        const qint64 pageSize = global::PageSize();
        utils::Log({QStringLiteral("--执行任务："), QString::number(n), QString::number(wave.value.size()),
                    QString::number(completed), QString::number(total), QString::number(progress),
                    QString::number(pageSize), QString::number(completed),
                    firstPage ? QStringLiteral("true") : QStringLiteral("false")});
        if (wave.value.size() < n)
            global::SetRunState(global::RunState::End);
        if (completed > pageSize && firstPage) {
            ListTabelRefresh(1, pageSize);
            firstPage = false;
        }
    }

    const global::RunState state = global::GetRunState();
    utils::Log({QStringLiteral("任务暂停或结束："), global::RunStateText(state)});
    if (!current())
        return;  // a newer start carries on; it reports the end itself
    if (state == global::RunState::End) {
        global::SetRunButton(global::RunButtonMode::Done);
        ListTabelRefresh(1, global::PageSize());
        global::InfoDialog(QStringLiteral("任务执行结束，请及时导出数据"));
    } else if (state == global::RunState::Pause) {
        ListTabelRefresh(1, global::PageSize());
    }
}

}  // namespace

void queueRun()
{
    runGeneration(g_generation.load());
}

void apiRequest(const std::shared_ptr<utils::PoolChanWt>& pool, const QString& url, const QString& method,
                const QString& checkCode, const global::StringMap& header, global::StringMap params,
                model::Persons person, const global::RuleMap& response)
{
    ApplyFieldRule(params, person);
    const QStringList verdict = ApiRequstDispatch(url, method, checkCode, header, params, response);
    model::UpdateResult(verdict, person);
    pool->Done();
}

void StartRunner()
{
    const quint64 generation = ++g_generation;
    ++g_active;
    std::thread([generation] {
        runGeneration(generation);
        --g_active;
    }).detach();
}

bool RunnerActive()
{
    return g_active.load() > 0;
}

}  // namespace widgets
