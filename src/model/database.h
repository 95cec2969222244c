#pragma once
// The record store: "./upload.db" in the working directory, table "data_source".
// Owns the handle cache ("disk", "queue"), each handle a pool of SQLite connections.
// Every function here is safe from any thread: the cache is guarded by one lock and each
// statement runs on a connection of its own, taken from the handle's pool.
#include "model/record.h"
#include "utils/result.h"
#include "utils/workbookreader.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace model {

class Handle;  // a pool of connections to the database file (see sqlite.h)
using HandlePtr = std::shared_ptr<Handle>;

// The creation script, exactly as run by InitDatabase.
extern const char* const kCreateScript;

// Returns the cached handle for name (pinging it), or opens a new one. Fails with the
// driver's error and writes "数据库初始化失败：" + error; callers only pass the error on.
utils::Result<HandlePtr> InitDB(const QString& name);

// Makes sure the table and its index exist (handle "disk"). Writes its outcome on stdout
// and returns the error, so start-up can show a failure.
utils::Result<void> InitDatabase();

// Whether the database holds a table named "data_source": value true or false when it
// could be read; error set (and logged) when the file cannot be opened or read, so that
// "no table yet" and "cannot read" are told apart.
utils::Result<bool> CheckTable();

struct DataPage {
    QList<Persons> records;
    qint64 total = 0;
};

// One page of records (limit/offset) plus the total count. Handle "disk".
utils::Result<DataPage> GetDataList(qint64 pageSize, qint64 page);
// Every record. Handle "disk".
utils::Result<QList<Persons>> ExportDataList();
// Up to n waiting records with the lowest ids. Handle "queue". On a result-set error after
// some rows, value holds the rows read and error is set.
utils::Result<QList<Persons>> QueueList(qint64 n);
// Number of processed records. Handle "queue". A failure is logged here.
utils::Result<qint64> CompletedCount();
// Number of waiting records. Handle "queue".
utils::Result<qint64> UnCompletedCount();
// Stores verdict for person.Id and marks the record processed; returns the rows changed.
// In the same transaction the record's in-flight mark (inflight.h) goes, or, for a
// transport failure (delivery not Answered), says which kind it was. A write that failed
// (error set; the verdict is still to be kept) differs from one that found no record (0
// rows, no error). Handle "queue". A failure is logged here.
utils::Result<qint64> UpdateResult(const Verdict& verdict, const Persons& person,
                                   Delivery delivery = Delivery::Answered);
// Stores each write as UpdateResult does, committed together with whatever else waits to
// be written (each still in a savepoint of its own, so one write's fault costs only that
// write). One result per write, in order; returns once all of them are durable or failed.
QList<utils::Result<qint64>> UpdateResults(const QList<VerdictWrite>& writes);
// The column of "data_source" a header cell names (the field table's column for its
// header); "---" for any other text.
QByteArray ColumnForHeader(const QString& header);
// Whether BatchInsert makes a record of a data row of a sheet width columns wide: at least
// one cell and no empty one, a cell missing before the width counting as empty.
bool IsRecordRow(const QStringList& row, qsizetype width);
// Inserts the sheet's records (header row first) in one transaction. progress receives
// rows-done / R after every row. Handle "disk".
// interfaceName: the interface the records are imported under. In the same transaction it
// becomes the batch's interface when the table was empty (batchinterface.h); when the
// batch has another one, nothing is inserted and the error names both. "" records none.
utils::Result<qint64> BatchInsert(const utils::Sheet& sheet, const std::function<void(double)>& progress = {},
                                  const QString& interfaceName = {});
// Deletes every record (their in-flight marks and the batch's interface with them) and
// restarts the numbering; returns the records deleted. Handle
// "disk". A failure is logged here.
utils::Result<qint64> ClearDatabase();

// Tests only: drops every cached handle so that the next InitDB opens afresh (for example
// after a test changed the working directory).
void ResetHandlesForTests();

}  // namespace model
