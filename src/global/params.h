#pragma once
// Two values of the record table, read from the current screen (see screen.h) by code that
// has no screen at hand. Without a screen they give the start values (total 0, page size
// 15). Safe from any thread; the screen's owners set them on the screen itself.
#include <QtGlobal>

namespace global {

// Record count seen by the last table refresh.
qint64 RecordTotal();

// Page size of the table.
qint64 PageSize();

}  // namespace global
