#pragma once
// Which interface the records of ./upload.db were imported under: one row in a table of
// its own, "batch_interface", written in the transaction that imports the first records
// (BatchInsert) and deleted in the one that clears them (ClearDatabase). The interface
// selection is a per-user setting shared by every folder, so without this a batch imported
// under one interface could be sent to another one picked in a different folder. A
// database made before the table existed holds records and no row: the operator is asked
// once which interface they belong to. Every function is safe from any thread; each runs
// on the handle "queue".
#include "model/fields.h"
#include "utils/result.h"

#include <QList>
#include <QString>

namespace model {

// The display name the batch was imported under; "" when none is recorded (an empty
// table, or records imported before the table existed). error set when it cannot be read.
utils::Result<QString> BatchInterface();

// Records name as the batch's interface (the operator's answer for an older database).
utils::Result<void> TieBatch(const QString& name);

// Succeeds when a batch may be sent to interface selected: its recorded interface is that
// one, or none is recorded. Otherwise the error is the text the operator reads, naming
// both interfaces, or the reason the recorded one could not be read.
utils::Result<void> CheckBatchInterface(const QString& selected);
// The record fields that some record holds a value in, in column order: what an older
// batch was imported with, to propose its interface. error set when it cannot be read.
utils::Result<QList<FieldId>> FilledFields();

// The refusal text for a batch imported under batch and an interface selected.
QString OtherInterfaceText(const QString& batch, const QString& selected);

}  // namespace model
