#pragma once
// Data built on one thread and read on another after a hand-off through Qt's futures, thread
// pool or queued events. Qt synchronises those through futexes of its own, out of the thread
// sanitizer's sight, so the reads would be reported as races. The producer calls
// PublishToReaders() after its last write, the consumer AdoptPublished() before its first
// read. Without the sanitizer both are empty.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace utils {

namespace detail {
inline char g_handoffChannel = 0;
}

inline void PublishToReaders()
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(&detail::g_handoffChannel);
#endif
}

inline void AdoptPublished()
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&detail::g_handoffChannel);
#endif
}

}  // namespace utils
