#pragma once
// The working folder's locks, taken before anything touches the folder and given up only
// after its last write: "./upload.db.lock" (one program per folder: the recovery file and
// the exports belong to the folder) and the database file itself (one program per
// database, whatever link or second name leads to it; utils/databaselock.h). Either one
// busy, or either one that cannot be taken, refuses the start. GUI thread.
#include "utils/databaselock.h"
#include "utils/instancelock.h"

#include <QString>
#include <memory>

namespace widgets {

class FolderLock {
public:
    FolderLock(std::unique_ptr<utils::InstanceLock> folder, std::unique_ptr<utils::DatabaseLock> database);
    // Waits for the background tasks that may still write (an export, an import and its
    // check, all on the global thread pool), then releases both locks. Destroy it after
    // the window: the window's destruction writes the wave in flight and the recovery file.
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    std::unique_ptr<utils::InstanceLock> m_folder;
    std::unique_ptr<utils::DatabaseLock> m_database;
};

// Takes both locks. Null when the start is refused, after a modal dialog has said why
// (another instance, or a lock that cannot be taken); the caller then exits 1 without
// touching anything else.
std::unique_ptr<FolderLock> TakeFolderLock();
// The texts of those dialogs: another instance in this folder; another instance on the
// same database file (realPath) from elsewhere; a lock that cannot be taken (what: the
// file, error: why).
QString SecondInstanceText();
QString DatabaseInUseText(const QString& realPath);
QString LockFailedText(const QString& what, const QString& error);

}  // namespace widgets
