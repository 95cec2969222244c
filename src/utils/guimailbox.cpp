/*
 * Each post() queues one drain(), but a drain() empties the whole deque, so a later one may find
 * nothing.
 */
#include "utils/guimailbox.h"

namespace utils {

void GuiMailbox::post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(fn));
    }
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void GuiMailbox::drain()
{
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.empty())
                return;
            fn = std::move(m_calls.front());
            m_calls.pop_front();
        }
        // Runs with the mutex released, so fn may call post() without deadlock.
        fn();
    }
}

}  // namespace utils
