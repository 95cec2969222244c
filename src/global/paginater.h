#pragma once
// Page arithmetic of the record table. Pure; safe from any thread.
#include <QList>

namespace global {

struct Page {
    QList<qint64> Pages;  // page numbers offered as buttons, ascending, at most 5
    qint64 Totalpages = 0;
    qint64 Firstpage = 0;  // left 0; nothing reads it
    qint64 Perpage = 0;    // previous page number
    qint64 Nextpage = 0;
    qint64 Lastpage = 0;  // left 0; nothing reads it
    qint64 Currpage = 0;
};

// Clamps page into [1, pages] and computes the window of page numbers. pageSize >= 1.
Page PaginatorFunc(qint64 page, qint64 pageSize, qint64 count);

}  // namespace global
