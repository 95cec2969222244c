#pragma once
// The Python that has a given module (openpyxl, xlsxwriter): our independent reader and
// writer of workbooks in tests and benchmarks, and a child process runner for both.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// Debian's interpreter first (a pyenv shim earlier on PATH may lack the module); "" when
// none can import it.
QString PythonWith(const QString& module);
QString PythonWithOpenpyxl();

// Runs program to its end (timeoutMs < 0: no limit) and puts its standard output in out.
// Returns "" on a normal exit with code 0, else its standard error (or "did not run").
QString RunToEnd(const QString& program, const QStringList& args, QByteArray* out = nullptr, int timeoutMs = -1);

}  // namespace testsupport
