#pragma once
// The Python that has a given module (openpyxl, xlsxwriter): our independent reader and
// writer of workbooks in tests and benchmarks, and a child process runner for both.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

// Debian's interpreter first (a pyenv shim earlier on PATH may lack the module); "" when
// none can import it.
QString PythonWith(const QString& module);
QString PythonWithOpenpyxl();

// A workbook as openpyxl reads it, to hold our reader and writer against.
struct ForeignBook {
    QString error;                 // empty when openpyxl read the file
    QStringList sheets;            // workbook order
    QList<QStringList> rows;       // first sheet; a None cell reads ""
    QList<QStringList> types;      // openpyxl data types per cell ("s" = text)
};

// Reads the workbook at path with openpyxl.
ForeignBook ReadForeign(const QString& path);

// Runs program to its end (timeoutMs < 0: no limit) and puts its standard output in out.
// Returns "" on a normal exit with code 0, else its standard error (or "did not run").
QString RunToEnd(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = -1);

}  // namespace testsupport
