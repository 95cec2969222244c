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

}  // namespace modeltest
