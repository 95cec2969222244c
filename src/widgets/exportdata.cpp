#include "widgets/exportdata.h"
// Placeholder until the export lands.
namespace widgets {
void ExportData() {}
QStringList ExportHeader(const QString&) { return {QStringLiteral("Id")}; }
QList<QStringList> ExportRows(const QStringList&, const QList<model::Persons>&) { return {}; }
}  // namespace widgets
