#include "utils/workbookwriter.h"
// Placeholder until the writer lands.
namespace utils {
struct WorkbookWriter::Impl { int rows = 0; };
WorkbookWriter::WorkbookWriter(const QString&, const QString&) : d(new Impl) {}
WorkbookWriter::~WorkbookWriter() = default;
void WorkbookWriter::AddRow(const QStringList&) { ++d->rows; }
int WorkbookWriter::RowCount() const { return d->rows; }
QString WorkbookWriter::Save() { return QStringLiteral("not implemented"); }
QString WriteWorkbook(const QString&, const QString&, const QList<QStringList>&) { return QStringLiteral("not implemented"); }
}  // namespace utils
