#pragma once
// The few free functions that other code calls by these names, for the current window
// (the window of the current screen, see global/screen.h). Everything else reaches a part
// through what its window handed it.
#include <QtGlobal>

namespace widgets {

// Shows page p at size s on the current window's table. Safe from any thread (posted to
// the GUI thread); does nothing while there is no window.
void ListTabelRefresh(qint64 p, qint64 s);

}  // namespace widgets
