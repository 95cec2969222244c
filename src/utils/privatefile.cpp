#include "utils/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace utils {
namespace {

#ifndef Q_OS_WIN
QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// fsync of a file or folder by name; folders are synced so that a rename survives a crash.
bool syncPath(const QString& path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
#endif

#ifndef Q_OS_WIN
std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}
#endif

QString danglingLinkError(const QString& path)
{
    return QStringLiteral("%1 是指向不存在目标的符号链接，不经由它创建文件（请删除该链接或让它指向已有文件）")
        .arg(QDir::toNativeSeparators(path));
}

}  // namespace

QString SystemErrorText(int err)
{
    QString cause;
    switch (err) {
    case ENOSPC:
        cause = QStringLiteral("磁盘空间不足");
        break;
#ifdef EDQUOT
    case EDQUOT:
        cause = QStringLiteral("超出磁盘配额");
        break;
#endif
    case EACCES:
    case EPERM:
        cause = QStringLiteral("权限不足");
        break;
    case EROFS:
        cause = QStringLiteral("只读文件系统");
        break;
    case ENOENT:
    case ENOTDIR:
        cause = QStringLiteral("文件夹不存在");
        break;
    case EISDIR:
        cause = QStringLiteral("目标是一个文件夹");
        break;
    case EBUSY:
    case ETXTBSY:
        cause = QStringLiteral("文件正被其他程序使用");
        break;
    case EIO:
        cause = QStringLiteral("磁盘读写错误");
        break;
    case ENAMETOOLONG:
        cause = QStringLiteral("文件名过长");
        break;
    case ENOMEM:
        cause = QStringLiteral("内存不足");
        break;
    default:
        cause = QStringLiteral("系统错误");
        break;
    }
    if (err == 0)
        return cause;
    return QStringLiteral("%1（%2）").arg(cause, QString::fromLocal8Bit(std::strerror(err)));
}

QByteArray NarrowPath(const QString& path)
{
#ifdef Q_OS_WIN
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    std::wstring shortName(MAX_PATH * 4, L'\0');
    const DWORD n = GetShortPathNameW(name.c_str(), shortName.data(), DWORD(shortName.size()));
    if (n > 0 && n < shortName.size()) {
        shortName.resize(n);
        const QString s = QString::fromStdWString(shortName);
        bool ascii = true;
        for (const QChar c : s)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            return s.toLatin1();
    }
    return QDir::toNativeSeparators(path).toLocal8Bit();
#else
    return QFile::encodeName(path);
#endif
}

QString FileInUseError(const QString& path)
{
    return QStringLiteral("无法保存 %1：该文件正被其他程序使用（可能已在表格软件中打开）。请关闭该文件后重试，或另选一个文件名保存；原文件未被改动。")
        .arg(QDir::toNativeSeparators(path));
}

Result<bool> CreateOwnerOnlyFile(const QString& path)
{
#ifdef Q_OS_WIN
    // The per-user ACL of the folder applies; see the header.
    QFile f(path);
    if (f.exists())
        return {false, {}};
    if (QFileInfo(path).isSymLink())  // exists() follows the link: its target is missing
        return {false, danglingLinkError(path)};
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return f.exists() ? Result<bool>{false, {}} : Result<bool>{false, f.errorString()};
    return {true, {}};
#else
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST) {
            // O_EXCL also fails on a symbolic link, dangling or not; only a link to an
            // existing file is that file.
            struct stat link {}, target {};
            if (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(name.constData(), &target) != 0)
                return {false, danglingLinkError(path)};
            return {false, {}};
        }
        return {false, errnoText(err)};
    }
    // The umask may have taken bits away (or a wider default ACL added some): set it exactly.
    const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok)
        return {true, errnoText(err)};
    return {true, {}};
#endif
}

bool ReadableByOthers(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;  // ACLs, not mode bits; the per-user default is not second-guessed here
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
#endif
}

AtomicFile::AtomicFile(const QString& target) : m_target(target)
{
    const QFileInfo info(target);
    // Hidden and named after the target, so a leftover of a killed write is recognisable.
    QTemporaryFile tmp(info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(info.fileName())));
    tmp.setAutoRemove(false);
    if (!tmp.open()) {
        m_error = QStringLiteral("无法在目标文件夹创建临时文件：%1").arg(SystemErrorText(errno));
        return;
    }
    m_temp = tmp.fileName();
    tmp.close();
    // QTemporaryFile creates owner-only files; say so explicitly rather than rely on it.
    if (!QFile::setPermissions(m_temp, QFile::ReadOwner | QFile::WriteOwner)) {
        m_error = QStringLiteral("无法设置临时文件权限：%1").arg(m_temp);
        QFile::remove(m_temp);
        m_temp.clear();
    }
}

AtomicFile::~AtomicFile()
{
    if (!m_committed && !m_temp.isEmpty())
        QFile::remove(m_temp);
}

QString AtomicFile::tempPath() const { return m_temp; }

QString AtomicFile::error() const { return m_error; }

QString AtomicFile::Commit()
{
    if (m_temp.isEmpty())
        return m_error;
    if (m_committed)
        return QStringLiteral("文件已保存过");
#ifndef Q_OS_WIN
    // The data first, then the name: a crash after the rename must not leave an empty file.
    if (!syncPath(m_temp, false))
        return QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(m_target), SystemErrorText(errno));
#endif
#ifdef Q_OS_WIN
    // One step as on POSIX. A program that holds the target open without delete sharing
    // (a spreadsheet showing it) makes the move fail; the target is then untouched.
    const std::wstring from = QDir::toNativeSeparators(m_temp).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(m_target).toStdWString();
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED)
            return FileInUseError(m_target);
        return QStringLiteral("无法替换文件：%1（Windows 错误 %2）").arg(QDir::toNativeSeparators(m_target)).arg(code);
    }
#else
    std::error_code ec;
    // rename replaces the target in one step.
    std::filesystem::rename(fsPath(m_temp), fsPath(m_target), ec);
    if (ec)
        return QStringLiteral("无法替换文件：%1").arg(QString::fromLocal8Bit(ec.message().c_str()));
#endif
    m_committed = true;
#ifndef Q_OS_WIN
    syncPath(QFileInfo(m_target).absolutePath(), true);
#endif
    return {};
}

}  // namespace utils
