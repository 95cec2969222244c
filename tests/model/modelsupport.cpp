/*
 * Supplies the record-store tests with a created store in a folder of its own, a raw connection
 * beside the handles, and small sheets and records to feed imports and updates.
 */
#include "modelsupport.h"

#include <QtGlobal>

namespace modeltest {

std::unique_ptr<model::Connection> RawConnection()
{
    auto conn = model::Connection::Open(QStringLiteral("./upload.db"));
    if (!conn.ok())
        qFatal("cannot open ./upload.db: %s", qPrintable(conn.error));
    return std::move(conn.value);
}

StoreDir::StoreDir()
{
    model::InitDatabase();
}

StoreDir::~StoreDir()
{
    // A derived destructor's body runs before the base's, which puts this ahead of WorkDir's
    // cleanup.
    model::ResetHandlesForTests();
}

utils::Sheet NamesSheet(int n)
{
    utils::Sheet sheet;
    sheet.columnCount = 2;
    sheet.rows.append({QStringLiteral("姓名"), QStringLiteral("身份证号")});
    for (int i = 1; i <= n; ++i)
        sheet.rows.append({QStringLiteral("name%1").arg(i), QStringLiteral("id%1").arg(i)});
    return sheet;
}

model::Persons WithId(qint64 id)
{
    model::Persons p;
    p.Id = id;
    return p;
}

}  // namespace modeltest
