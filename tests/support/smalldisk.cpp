/*
 * Mounts a small memory file system on a folder and fills disks, so that tests can run out of
 * space.
 */
#include "support/smalldisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace testsupport {

SmallDisk::SmallDisk(const QString& folder, int sizeKb) : m_folder(folder)
{
    QDir().mkpath(folder);
    const int rc = QProcess::execute(QStringLiteral("mount"),
                                     {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                      QStringLiteral("size=%1k").arg(sizeKb), QStringLiteral("tmpfs"), folder});
    // A failed mount, for instance without the rights, leaves an ordinary folder and nothing to
    // unmount.
    m_mounted = rc == 0;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), {m_folder});
}

qint64 SmallDisk::fill(const QString& name) const
{
    return FillDisk(QDir(m_folder).filePath(name));
}

qint64 FillDisk(const QString& path)
{
    QFile filler(path);
    // Unbuffered, so a full disk shows in write() itself.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return -1;
    const QByteArray block(4096, 'x');
    qint64 written = 0;
    for (;;) {
        const qint64 n = filler.write(block);
        if (n <= 0)
            break;
        // A last partial block counts with its real size.
        written += n;
    }
    return written;
}

}  // namespace testsupport
