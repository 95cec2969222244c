#include "widgets/rowlist.h"
#include <QWidget>
// Placeholder until the table lands.
namespace widgets {
namespace { qint64 g_page = 1; }
QWidget* Rowlist() { return new QWidget; }
void PaginatorCombing() {}
void ListTabelRefresh(qint64, qint64) {}
qint64 CurrentPage() { return g_page; }
void SetCurrentPage(qint64 page) { g_page = page; }
void SetCurrentPageSilently(qint64 page) { g_page = page; }
QString CellText(const QString&, const model::Persons&) { return {}; }
void SetHeaderCell(int, const QString&) {}
bool TableBuilt() { return false; }
}  // namespace widgets
