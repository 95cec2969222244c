#include "global/paginater.h"
// Placeholder until the paginator lands.
namespace global {
Page PaginatorFunc(qint64 page, qint64, qint64) { Page p; p.Currpage = page; return p; }
}  // namespace global
