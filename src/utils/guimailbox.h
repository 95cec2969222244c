#pragma once
// Calls posted from other threads to the thread of a mailbox object, run there from its
// event loop in the order they were posted (never inline from a caller). The calls pass
// through a queue under a standard mutex, so the hand-off is visible to the thread
// sanitizer (Qt's own event queue synchronises out of its sight); the posted event itself
// carries no data.
#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace utils {

class GuiMailbox : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Any thread: queues fn and asks the mailbox's thread to run the queue.
    void post(std::function<void()> fn);

private:
    Q_INVOKABLE void drain();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};

}  // namespace utils
