#include "model/storeerror.h"

#include <sqlite3.h>

#include <iterator>

namespace model {
namespace {

// By SQLite's primary result code: an extended code (SQLITE_BUSY_SNAPSHOT,
// SQLITE_IOERR_FSYNC, SQLITE_READONLY_DBMOVED ...) carries its kind in the low byte.
struct Wording {
    int code;
    const char* text;
};
constexpr Wording kWordings[] = {
    {SQLITE_BUSY, "数据库正被其他程序或操作占用，请稍后再试"},
    {SQLITE_LOCKED, "数据库表已被锁定，请稍后再试"},
    {SQLITE_FULL, "磁盘空间不足，数据库无法写入"},
    {SQLITE_READONLY, "数据库文件只读，无法写入"},
    {SQLITE_IOERR, "读写数据库文件时出错，磁盘或文件系统可能有故障"},
    {SQLITE_CORRUPT, "数据库文件已损坏"},
    {SQLITE_NOTADB, "文件不是有效的数据库"},
    {SQLITE_CANTOPEN, "无法打开数据库文件"},
    {SQLITE_PERM, "没有访问数据库文件的权限"},
    {SQLITE_NOMEM, "内存不足"},
};

}  // namespace

QString StoreErrorText(int code, const QString& english)
{
    const int kind = code & 0xFF;
    for (const Wording& w : kWordings)
        if (w.code == kind)
            return QString::fromUtf8(w.text) + QStringLiteral("（") + english + QStringLiteral("）");
    return english;
}

}  // namespace model
