#include "model/database.h"
// Placeholder until the queries land.
namespace model {
utils::Result<DataPage> GetDataList(qint64, qint64) { return {{}, QStringLiteral("not implemented")}; }
utils::Result<QList<Persons>> ExportDataList() { return {{}, QStringLiteral("not implemented")}; }
utils::Result<QList<Persons>> QueueList(qint64) { return {{}, QStringLiteral("not implemented")}; }
qint64 CompletedCount() { return 0; }
utils::Result<qint64> UnCompletedCount() { return {0, QStringLiteral("not implemented")}; }
qint64 UpdateResult(const QStringList&, const Persons&) { return 0; }
utils::Result<qint64> BatchInsert(const utils::Sheet&, const std::function<void(double)>&) { return {0, QStringLiteral("not implemented")}; }
QString ClearDatabase() { return QStringLiteral("not implemented"); }
}  // namespace model
