/*
 * Takes the folder lock, then the database lock, and hands both to one owner that keeps them for
 * the session. A lock that is busy or fails is logged, explained in a modal box and answered with
 * null, so the caller gets both locks or neither. At the end the owner first drains the global
 * thread pool and then lets the locks go.
 */
#include "widgets/folderlock.h"

#include "utils/log.h"

#include <QDir>
#include <QMessageBox>
#include <QThreadPool>

namespace widgets {
namespace {

// Relative paths: the process's current directory when TakeFolderLock runs decides which folder is
// locked.
const QString kLockPath = QStringLiteral("./upload.db.lock");
const QString kDatabasePath = QStringLiteral("./upload.db");

// Blocks in exec() until answered, so the application object must already exist.
void refuse(const QString& objectName, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("提示"), text, QMessageBox::NoButton);
    box.setObjectName(objectName);
    box.addButton(QStringLiteral("确认"), QMessageBox::AcceptRole);
    box.exec();
}

}  // namespace

FolderLock::FolderLock(std::unique_ptr<utils::InstanceLock> folder, std::unique_ptr<utils::DatabaseLock> database)
    : m_folder(std::move(folder))
    , m_database(std::move(database))
{
}

FolderLock::~FolderLock()
{
    // Another instance may start the moment the locks go; nothing of ours may still write.
    QThreadPool::globalInstance()->waitForDone();
    // Reverse of the taking order: a start in this folder is still refused at the folder lock
    // while the database is being released.
    m_database.reset();
    m_folder.reset();
}

QString SecondInstanceText()
{
    return QStringLiteral("另一个正在运行的程序实例正在使用此文件夹中的数据库（upload.db）。\n"
                          "同一文件夹同时只能运行一个实例，本实例将退出，未做任何更改。");
}

QString DatabaseInUseText(const QString& realPath)
{
    return QStringLiteral("另一个正在运行的程序实例正在使用数据库文件 %1（此文件夹中的 upload.db 即是它）。\n"
                          "同一数据库同时只能由一个实例使用，本实例将退出，未做任何更改。")
        .arg(QDir::toNativeSeparators(realPath));
}

QString LockFailedText(const QString& what, const QString& error)
{
    // The two-argument arg() fills both places in one pass; with chained calls, a "%2" inside what
    // would be replaced by error.
    return QStringLiteral("无法锁定 %1：%2\n"
                          "无法确保只有一个程序实例在使用此数据库，本实例将退出，未做任何更改。")
        .arg(what, error);
}

std::unique_ptr<FolderLock> TakeFolderLock()
{
    auto folder = std::make_unique<utils::InstanceLock>(kLockPath);
    switch (folder->state()) {
    case utils::InstanceLock::State::Held:
        break;
    case utils::InstanceLock::State::Busy:
        utils::Log({QStringLiteral("另一个实例正在使用此文件夹，退出")});
        refuse(QStringLiteral("secondInstanceBox"), SecondInstanceText());
        return nullptr;
    case utils::InstanceLock::State::Failed:
        utils::Log({QStringLiteral("文件夹锁未能取得，退出："), folder->error()});
        refuse(QStringLiteral("lockFailedBox"), LockFailedText(QStringLiteral("upload.db.lock"), folder->error()));
        return nullptr;
    }
    // From here on, a return of null also destroys folder, giving back the lock just taken.
    auto database = std::make_unique<utils::DatabaseLock>(kDatabasePath);
    switch (database->state()) {
    case utils::DatabaseLock::State::Held:
        break;
    case utils::DatabaseLock::State::Busy:
        utils::Log({QStringLiteral("另一个实例正在使用此数据库，退出："), database->realPath()});
        refuse(QStringLiteral("secondInstanceBox"), DatabaseInUseText(database->realPath()));
        return nullptr;
    case utils::DatabaseLock::State::Failed:
        utils::Log({QStringLiteral("数据库锁未能取得，退出："), database->error()});
        refuse(QStringLiteral("lockFailedBox"), LockFailedText(QStringLiteral("upload.db"), database->error()));
        return nullptr;
    }
    return std::make_unique<FolderLock>(std::move(folder), std::move(database));
}

}  // namespace widgets
