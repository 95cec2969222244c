/*
 * Moves verdicts from the calling threads to one background loop through a queue and two running
 * counters. hand() raises m_handed; loop() empties the queue, stores the batch with the mutex
 * free, then raises m_written, which flush() waits on. stop() lets the loop end once the queue is
 * empty.
 */
#include "run/verdictwriter.h"

#include "model/database.h"

#include <QList>

namespace widgets {

// m_thread is the last member declared, so loop() starts with the mutex, queue and flags ready.
VerdictWriter::VerdictWriter(std::function<void(const model::VerdictWrite&)> refused)
    : m_refused(std::move(refused))
    , m_thread([this] { loop(); })
{
}

VerdictWriter::~VerdictWriter()
{
    stop();
}

void VerdictWriter::hand(model::VerdictWrite write)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(write));
        ++m_handed;
    }
    m_work.notify_one();
}

void VerdictWriter::flush()
{
    std::unique_lock lock(m_mutex);
    // Fixed here: with 5 handed and 3 written it waits for 5, even if 7 are handed meanwhile.
    const quint64 target = m_handed;
    m_done.wait(lock, [&] { return m_written >= target; });
}

bool VerdictWriter::refusing() const
{
    std::lock_guard lock(m_mutex);
    return m_refusing;
}

void VerdictWriter::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void VerdictWriter::loop()
{
    for (;;) {
        QList<model::VerdictWrite> batch;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Tests the queue, not m_stop, so a stop still drains it.
            if (m_queue.empty())
                return;
            batch.reserve(qsizetype(m_queue.size()));
            for (model::VerdictWrite& w : m_queue)
                batch << std::move(w);
            m_queue.clear();
        }
        // Whatever arrived meanwhile goes into one commit.
        const QList<utils::Result<qint64>> results = model::UpdateResults(batch);
        bool refusal = false;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (!results.at(i).ok()) {
                // Runs before m_written rises, so flush() returns after these calls.
                m_refused(batch.at(i));
                refusal = true;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_written += quint64(batch.size());
            m_refusing = refusal;
        }
        m_done.notify_all();
    }
}

}  // namespace widgets
