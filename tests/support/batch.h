#pragma once
// A batch for runner tests: records in ./upload.db, the runner's settings, what the
// simulator received and the diagnostic lines the program wrote.
#include "model/database.h"

#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace global {
class Screen;
}

namespace testsupport {

extern const QString k641;  // the interface the runner tests use
extern const QString kRunKey;  // a 32-character AppKey for runs against the simulator

// A distinct, valid identity-card number for record number i (1-based).
QString IdcardFor(int i);
// The record number that IdcardFor gave this card.
int RecordNumber(const QString& idcard);

// Makes the table in ./upload.db and imports records 1..n under k641; sets the record
// total of the current screen, if there is one.
// Returns the error text, empty on success.
QString FillRecords(int n);

// Stores the selected interface, its concurrency and its AppKey in the open settings.
// The catalogue must be built: it names the keys.
void SetRunSettings(int concurrency, const QString& appKey);
// What a run reads besides the settings, as the runner tests fix it on screen: the provider
// codes that pause a run (100xx) and pages of 15 records.
void SetRunDefaults(global::Screen& screen);

// The "idcard" of every request, in arrival order.
QStringList SentIdcards(const QJsonArray& requests);
// The "key" parameter of every request, in arrival order.
QStringList SentKeys(const QJsonArray& requests);

// Runs sql with the sqlite3 shell over ./upload.db, as another process would; returns its
// output and errors, trimmed.
QString Sqlite3(const QString& sql);

// Every record of ./upload.db by its id card; empty (and error set) when it cannot be read.
QMap<QString, model::Persons> RecordsByIdcard(QString* error = nullptr);

// Diagnostic lines: from CaptureLines() on, every line the program writes is kept (do not
// combine with a LogCapture of your own).
void CaptureLines();
QStringList CapturedLines();
void ClearCapturedLines();
// Sizes of the waves the runner fetched, from its per-wave line.
QList<int> WaveSizes(const QStringList& lines);
QList<int> WaveSizes();

}  // namespace testsupport
