#pragma once
// One object of T per thread, made on first use and destroyed when its thread ends. On
// POSIX a thread_local. mingw-w64 runs the destructors of thread_local objects after it
// has freed their storage, a crash at the end of each thread that used one; there a
// pthread key (winpthreads) holds the object instead, and its destructor gets the object
// itself, never the freed storage. Objects of a thread that is not a pthread (the main
// thread) are left to the process's end. Any thread.
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <pthread.h>
#endif

namespace utils {

template <typename T>
T& PerThread()
{
#ifdef Q_OS_WIN
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        pthread_key_create(&k, [](void* p) { delete static_cast<T*>(p); });
        return k;
    }();
    auto* object = static_cast<T*>(pthread_getspecific(key));
    if (!object) {
        object = new T();
        pthread_setspecific(key, object);
    }
    return *object;
#else
    thread_local T object;
    return object;
#endif
}

}  // namespace utils
