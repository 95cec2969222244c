#pragma once
// The bounded worker pool of one run: a queue of tokens (one per running worker) and a
// counter of outstanding workers with a wait-until-zero. Safe from any thread.
#include <condition_variable>
#include <memory>
#include <mutex>

namespace utils {

class PoolChanWt {
public:
    explicit PoolChanWt(int capacity);

    // Puts delta tokens in, each waiting while the queue is full, then raises the count.
    void Add(int delta);
    // Takes one token out and lowers the count by one.
    void Done();
    // Blocks until the count is zero.
    void Wait();

    int Capacity() const { return m_capacity; }
    int Outstanding() const;

private:
    const int m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_tokenFreed;
    std::condition_variable m_zero;
    int m_tokens = 0;
    int m_outstanding = 0;
};

// A new pool whose queue holds size tokens (a size below 1 gives capacity 1) and whose
// outstanding count is 0.
std::shared_ptr<PoolChanWt> NewPool(int size);

}  // namespace utils
