#pragma once
// The run's writer: the workers hand it each verdict as soon as the answer is judged, and
// it stores them on a thread of its own, as many together as are waiting (one commit for
// them all). The next wave need not wait for the last one's commits: a record stays marked
// in flight until the commit that stores its verdict (model/inflight.h), so a run cut off
// meanwhile names it at the next start. One per BatchRunner, which joins its thread.
#include "model/record.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace widgets {

class VerdictWriter {
public:
    // refused: a write the store refused, called on the writer's thread; the verdict is to
    // be kept for a later attempt.
    explicit VerdictWriter(std::function<void(const model::VerdictWrite&)> refused);
    ~VerdictWriter();
    VerdictWriter(const VerdictWriter&) = delete;
    VerdictWriter& operator=(const VerdictWriter&) = delete;

    // Queues a verdict; returns at once. Any thread.
    void hand(model::VerdictWrite write);
    // Waits until every verdict handed before the call is stored or refused. Any thread but
    // the writer's own.
    void flush();
    // Whether the store refused a write of the last group stored: the store is failing, so
    // the run should not pay for another wave before trying again. Any thread.
    bool refusing() const;
    // Stores what is queued, then joins the thread. Idempotent.
    void stop();
    bool owns(std::thread::id id) const { return m_thread.get_id() == id; }

private:
    void loop();

    std::function<void(const model::VerdictWrite&)> m_refused;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<model::VerdictWrite> m_queue;  // under m_mutex
    quint64 m_handed = 0;                     // under m_mutex: verdicts queued so far
    quint64 m_written = 0;                    // under m_mutex: of those, stored or refused
    bool m_stop = false;                      // under m_mutex
    bool m_refusing = false;                  // under m_mutex
    std::thread m_thread;
};

}  // namespace widgets
