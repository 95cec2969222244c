#pragma once
// The paged record table: header row, a virtual list of the current page, and the page
// bar. Every refresh runs on the GUI thread; calls from other threads are posted there,
// so refreshes never overlap and the view never sees a half-written page.
#include "model/database.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace widgets {

// Builds the table (loads the first page at size 15) and returns it.
QWidget* Rowlist();
// Builds the page bar; called by Rowlist.
void PaginatorCombing();
// Shows page p at size s. Safe from any thread (posted to the GUI thread).
void ListTabelRefresh(qint64 p, qint64 s);

// The current page (observable): setting a different value refreshes the table; setting
// the same value does nothing. GUI thread.
qint64 CurrentPage();
void SetCurrentPage(qint64 page);
// Sets the current page without starting a refresh of its own (the import does this).
void SetCurrentPageSilently(qint64 page);

// How a stored result shows: "1" as "一致", "2" as "不一致", anything else as it is.
QString ResultText(const QString& result);
// How the processing mark shows: 1 as "已处理", anything else as "未处理".
QString CompletedText(qint64 completed);

// The text of cell i for a record under the given columns (the table's cell rules).
QString CellText(const QString& column, const model::Persons& person);

// The eight cell texts of list row r of the page shown ("" where the row or column has
// none). GUI thread.
QStringList ListTabelItem(qint64 row);

// Sets header cell i (0..7) to text; used by the interface select. No-op before Rowlist.
void SetHeaderCell(int index, const QString& text);
bool TableBuilt();
// Re-reads every visible row after the table columns changed. No-op before Rowlist.
void RepaintRows();

}  // namespace widgets
