/*
 * Makes sure the database file exists, then takes an exclusive lock on a single byte of it without
 * waiting. The constructor runs the steps in order, and the platform's lock() keeps its handle or
 * descriptor open only on success, because the lock lives as long as that does. The state starts
 * as Failed, so error paths only fill in the message, while Busy and Held are set explicitly.
 */
#include "utils/databaselock.h"

#include "utils/privatefile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace utils {
namespace {

// 2^62: past the largest database SQLite can make and past its own lock bytes.
constexpr quint64 kLockOffset = quint64(1) << 62;

QString resolved(const QString& path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

}  // namespace

DatabaseLock::DatabaseLock(const QString& path)
{
    const Result<bool> created = CreateOwnerOnlyFile(path);
    // Gives up only on an error with value false; an error with value true still goes on to the
    // lock.
    if (!created.ok() && !created.value) {
        m_error = created.error;
        return;
    }
    // Resolved after creation because canonicalFilePath is empty for a missing file, and before
    // lock(), which names this path in an error.
    m_realPath = resolved(path);
    lock(path);
}

#ifdef Q_OS_WIN

void DatabaseLock::lock(const QString& path)
{
    const std::wstring name = path.toStdWString();
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = QStringLiteral("CreateFile error %1").arg(GetLastError());
        return;
    }
    OVERLAPPED at{};
    // The offset goes in as two 32-bit halves: 2^62 gives Offset 0 and OffsetHigh 0x40000000.
    at.Offset = DWORD(kLockOffset & 0xffffffffu);
    at.OffsetHigh = DWORD(kLockOffset >> 32);
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
            m_state = State::Busy;
        else
            m_error = QStringLiteral("LockFileEx error %1").arg(code);
        return;
    }
    m_handle = h;
    m_state = State::Held;
}

DatabaseLock::~DatabaseLock()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));  // closing releases the lock
}

#else

void DatabaseLock::lock(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Without O_CLOEXEC a program started from this process would inherit the descriptor and could
    // keep the lock alive after this process ends.
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_error = SystemErrorText(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_error = QStringLiteral("%1 不是普通文件").arg(m_realPath);
        return;
    }
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(kLockOffset);
    range.l_len = 1;
    range.l_pid = 0;  // required for open-file-description locks
    if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
        // Saved first, because close may change errno.
        const int code = errno;
        ::close(fd);
        if (code == EAGAIN || code == EACCES)
            m_state = State::Busy;
        else  // ENOLCK, EOPNOTSUPP, EINVAL: a file system (or kernel) without such locks
            m_error = QStringLiteral("文件系统不支持文件锁：%1").arg(SystemErrorText(code));
        return;
    }
    m_fd = fd;
    m_state = State::Held;
}

DatabaseLock::~DatabaseLock()
{
    if (m_fd >= 0)
        ::close(m_fd);  // closing releases the lock
}

#endif

}  // namespace utils
