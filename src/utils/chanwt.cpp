#include "utils/chanwt.h"

namespace utils {

PoolChanWt::PoolChanWt(int capacity)
    : m_capacity(capacity < 1 ? 1 : capacity)
{
}

void PoolChanWt::Add(int delta)
{
    std::unique_lock lock(m_mutex);
    for (int i = 0; i < delta; ++i) {
        m_tokenFreed.wait(lock, [this] { return m_tokens < m_capacity; });
        ++m_tokens;
    }
    m_outstanding += delta;
}

void PoolChanWt::Done()
{
    std::lock_guard lock(m_mutex);
    if (m_tokens > 0)
        --m_tokens;
    if (m_outstanding > 0)
        --m_outstanding;
    m_tokenFreed.notify_one();
    if (m_outstanding == 0)
        m_zero.notify_all();
}

void PoolChanWt::Wait()
{
    std::unique_lock lock(m_mutex);
    m_zero.wait(lock, [this] { return m_outstanding == 0; });
}

int PoolChanWt::Outstanding() const
{
    std::lock_guard lock(m_mutex);
    return m_outstanding;
}

std::shared_ptr<PoolChanWt> NewPool(int size)
{
    // A size below 1 (only from a damaged setting) still gives one token, so Add never blocks forever.
    return std::make_shared<PoolChanWt>(size);
}

}  // namespace utils
