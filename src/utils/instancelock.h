#pragma once
// One program per working folder: a lock file beside the record database, held with an
// operating-system lock for the life of the process. The system drops the lock when the
// process ends in any way (kill -9 and power cut included), so a file left behind is never
// mistaken for a live owner and is simply taken over. POSIX: flock on the file, which is
// never reached through a symbolic link and must be a plain file; Windows: LockFileEx.
// The descriptor is not inherited by child processes. One thread.
#include <QString>

namespace utils {

class InstanceLock {
public:
    enum class State {
        Held,    // this process owns the folder
        Busy,    // another live process holds the lock
        Failed,  // the lock file could not be opened or locked (see error()): a link, a
                 // folder, no permission, a file system without locks
    };

    // Opens (creating owner-only when missing) and tries to lock path at once, without
    // waiting.
    explicit InstanceLock(const QString& path);
    ~InstanceLock();  // releases the lock; the file stays
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    State state() const { return m_state; }
    QString error() const { return m_error; }

private:
    State m_state = State::Failed;
    QString m_error;
#ifdef Q_OS_WIN
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace utils
