#pragma once
// One program per database file, however it is reached (a symbolic link to another
// folder's upload.db, a second hard link, another mount of the same share): an
// operating-system lock on the database file itself, held for the life of the process and
// dropped by the system when the process ends in any way.
//
// The lock must not disturb SQLite's own locks on the same file. It covers one byte far
// beyond any database page and beyond the bytes SQLite locks (at 1 GiB), so no lock of
// SQLite's conflicts with it and, on Windows where locks are mandatory, no read or write
// of SQLite's meets it. POSIX: an open-file-description lock (F_OFD_SETLK), which belongs
// to this lock's own descriptor: SQLite closing its descriptors leaves it alone (a classic
// fcntl lock would go with the first close of any descriptor of the file), and a flock is
// avoided because NFS turns it into a whole-file lock that SQLite's own locks can then
// meet. Closing this descriptor, though, drops every classic fcntl lock the process holds
// on the file, SQLite's included: destroy the lock only once no statement runs any more.
// Windows: LockFileEx on a handle of the file, shared for reading and writing. One thread.
#include <QString>

namespace utils {

class DatabaseLock {
public:
    enum class State {
        Held,    // this process owns the database
        Busy,    // another live process holds it
        Failed,  // the file could not be opened or locked (see error())
    };

    // Opens path (following links; created owner-only when missing, never through a
    // dangling link) and tries to lock it at once, without waiting.
    explicit DatabaseLock(const QString& path);
    ~DatabaseLock();  // releases the lock; see above for when
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

    State state() const { return m_state; }
    QString error() const { return m_error; }
    // The file that is locked, links resolved; path itself when it could not be resolved.
    QString realPath() const { return m_realPath; }

private:
    // Opens path, which exists by now, and locks it: the platform's part.
    void lock(const QString& path);

    State m_state = State::Failed;
    QString m_error;
    QString m_realPath;
#ifdef Q_OS_WIN
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace utils
