#include "utils/instancelock.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            m_state = State::Busy;
        else
            m_error = QString::fromLocal8Bit(std::strerror(code));
        return;
    }
    // The owner's process id, for whoever looks at the file; the lock is what counts.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0) {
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
