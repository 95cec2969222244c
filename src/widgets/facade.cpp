/*
 * Looks up the current window and its table inside the GUI-thread call, so a window gone by then
 * is skipped.
 */
#include "widgets/facade.h"

#include "global/function.h"
#include "widgets/rowlist.h"

#include <QWidget>

namespace widgets {

void ListTabelRefresh(qint64 p, qint64 s)
{
    global::RunOnGui([p, s] {
        QWidget* window = global::MainWindow();
        if (auto* table = window ? window->findChild<RecordTable*>(QStringLiteral("recordTable")) : nullptr)
            table->refreshHere(p, s);
    });
}

}  // namespace widgets
