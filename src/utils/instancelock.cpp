#include "utils/instancelock.h"

#include "utils/privatefile.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace utils {

#ifdef Q_OS_WIN

InstanceLock::InstanceLock(const QString& path)
{
    const std::wstring name = path.toStdWString();
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = QStringLiteral("CreateFile error %1").arg(GetLastError());
        return;
    }
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            m_state = State::Busy;
        } else {
            m_error = QStringLiteral("LockFileEx error %1").arg(code);
        }
        return;
    }
    m_handle = h;
    m_state = State::Held;
}

InstanceLock::~InstanceLock()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));  // closing releases the lock
}

#else

InstanceLock::InstanceLock(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Never through a symbolic link: the PID written below would overwrite whatever file
    // it points at, and a dangling one would create its target. NONBLOCK: a FIFO of that
    // name must not hang the start (it is refused below).
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int code = errno;
        struct stat link {};
        if (code == ELOOP || (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)))
            m_error = QStringLiteral("%1 是符号链接，不经由它加锁（请删除该链接）").arg(path);
        else
            m_error = SystemErrorText(code);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_error = QStringLiteral("%1 不是普通文件（请删除它）").arg(path);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            m_state = State::Busy;
        else  // ENOLCK, EOPNOTSUPP: a file system without locks
            m_error = QStringLiteral("文件系统不支持文件锁：%1").arg(SystemErrorText(code));
        return;
    }
    // The owner's process id, for whoever looks at the file; the lock is what counts. A file
    // with a second name (a hard link) may be someone else's: it is locked but not written.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    if (st.st_nlink == 1 && ::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0) {
        // Only informative; the lock is held all the same.
    }
    m_fd = fd;
    m_state = State::Held;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);  // closing releases the lock
}

#endif

}  // namespace utils
