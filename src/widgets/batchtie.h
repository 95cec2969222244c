#pragma once
// The window's side of a batch tied to its interface (model/batchinterface.h): the
// question for records imported before the interface was recorded, and the check before
// "开始" sends anything. GUI thread only.
#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace widgets {

class TopRow;

// The question for an older batch (count records, no interface recorded): the interfaces
// in a list, proposed first selected, buttons "确认" and "稍后再定". chosen runs with the
// interface picked, only on "确认"; "稍后再定", Esc and the close box decide nothing (the
// question comes again). Opens over parent without blocking; returns the dialog, or null
// when no box may open any more (the window is closed). While one is open over parent, it
// is raised and returned instead (chosen is then not used).
QDialog* AskBatchInterface(QWidget* parent, qint64 count, const QString& proposed,
                           std::function<void(const QString&)> chosen);

// The interface an older batch was most likely imported under: the one whose fields are
// exactly those the records hold values in; "" when none is.
QString ProposedInterface();

// Start-up: when the records of ./upload.db have no interface recorded, asks which one
// (AskBatchInterface) and records the answer, switching top's select to it.
void AskBatchInterfaceAtStart(TopRow& top);

// The run button's "开始", before anything else is asked: true when the batch may be sent
// to the selected interface. Otherwise says why and returns false: a batch of another
// interface is refused with a text naming both, and the select switches back to the
// batch's, so that the next "开始" sends with its key; an older batch is asked about
// (the next "开始" goes on under the answer).
bool MayStartUnderSelected(TopRow& top);

}  // namespace widgets
