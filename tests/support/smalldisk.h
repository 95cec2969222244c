#pragma once
// A small tmpfs mounted over a folder, for tests of what a full disk does. Mounting needs
// the test to run in a mount namespace of its own (tests/faults/privatemount.sh): the mount
// then vanishes with the test process even if it dies.
#include <QString>

namespace testsupport {

class SmallDisk {
public:
    // Mounts a tmpfs of sizeKb over folder (created if missing); mounted() says whether it
    // worked (root or a user namespace is needed).
    SmallDisk(const QString& folder, int sizeKb);
    ~SmallDisk();  // unmounts
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // Fills the mounted file system (FillDisk on a file in the folder).
    qint64 fill(const QString& name = QStringLiteral("filler")) const;

private:
    QString m_folder;
    bool m_mounted = false;
};

// Writes the file at path until its file system refuses more; returns the bytes written,
// -1 when the file could not be opened.
qint64 FillDisk(const QString& path);

}  // namespace testsupport
