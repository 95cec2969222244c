#pragma once
// Files that hold personal data (the record database, exports, templates) are for the
// owner only, and a file that is written whole is replaced only once the new one is
// complete. The platform calls for both live here. Safe from any thread.
//
// POSIX: new files get mode 0600, set explicitly so that the umask does not matter.
// Windows: a new file inherits the ACL of its folder, which under the user's profile is
// already per-user; nothing is changed there, and replacing uses MoveFileEx semantics.
#include "utils/result.h"

#include <QString>
#include <memory>

namespace utils {

// The cause of a failed file operation in words for the operator: Chinese for the usual
// causes (no space, no permission, read-only, ...), the system's own text in brackets so
// support can still search for it. err is an errno value.
QString SystemErrorText(int err);

// path for a library that opens files with the C library's narrow calls. POSIX: the local
// 8-bit encoding. Windows: such calls take the ANSI code page, which has no room for most
// Chinese names, so the short (8.3) form of an existing path is given when it is plain
// ASCII, else the path in the ANSI code page.
QByteArray NarrowPath(const QString& path);

// The text for a file that another program holds open (Windows: a spreadsheet showing an
// export that is to be replaced), saying what to do.
QString FileInUseError(const QString& path);

// Creates path as an empty owner-only file when nothing is there. Returns true when it
// created the file, false when a file was already there (left exactly as it was), or an
// error text when it could do neither. A symbolic link whose target does not exist is
// refused with an error and left alone: creating the file would create the link's target,
// wherever it points. A link to an existing file counts as that file.
Result<bool> CreateOwnerOnlyFile(const QString& path);

// True when the file exists and its group or other users may read it.
bool ReadableByOthers(const QString& path);

// A file written under a temporary owner-only name in the target's folder and moved over
// the target only by Commit(), so that a crash or a full disk never leaves the target
// half-written: it is either the earlier file or the complete new one. Destroyed without
// a successful Commit(), it removes the temporary file. One thread at a time.
class AtomicFile {
public:
    explicit AtomicFile(const QString& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Where to write; empty when the temporary file could not be created (see error()).
    QString tempPath() const;
    QString error() const;
    // Flushes the temporary file to the disk and moves it over the target. Returns the
    // error text, empty on success.
    QString Commit();

private:
    QString m_target;
    QString m_temp;
    QString m_error;
    bool m_committed = false;
};

}  // namespace utils
